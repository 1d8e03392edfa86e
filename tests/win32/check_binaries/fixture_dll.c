/* A DLL for check-binaries' test: what it exports, and under which file
   name, is up to the .def file it is linked with. */
int BTRCALL(void) { return 0; }
int Extra(void) { return 1; }
