// Holds the precompiled GoogleTest header that every test unit reuses
// (tests/CMakeLists.txt); it runs no test.
int main() { return 0; }
