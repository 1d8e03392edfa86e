/* A loadable library without BTRCALL, for btrvutil's error on one. */
int btrvutil_test_not_btrcall(void) { return 0; }
