/* A program for check-binaries' test: imports BTRCALL (and, with
   FIXTURE_EXTRA, Extra too) from the fixture DLL it is linked with. */
int BTRCALL(void);
int Extra(void);

int main(void) {
#ifdef FIXTURE_EXTRA
  return BTRCALL() + Extra();
#else
  return BTRCALL();
#endif
}
