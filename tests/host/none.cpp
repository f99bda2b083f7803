// A shared library that loads and holds none of the texture entry points.
extern "C" int qvNothingHere(void) { return 0; }
