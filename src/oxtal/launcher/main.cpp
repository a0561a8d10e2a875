// main.cpp - entry point of the oxtal interpreter (start-up arrives with the
// launcher module).
#include <cstdio>
int main(int argc, char** argv) {
    (void)argc;
    std::fprintf(stderr, "Usage: %s [switches] programfile [arguments]\n", argv[0]);
    return 1;
}
