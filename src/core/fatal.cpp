// Fatal exits and warnings.
#include <cstdio>

#include "core/fatal.h"

void kofa_exit(int status) {
    std::fflush(nullptr);
    throw KofaExit{status};
}

void allocation_error(const char* var, const char* func) {
    std::fprintf(stderr, "* Allocation Error :\"%s\", function \"%s()\"\n", var, func);
    kofa_exit(1);
}

void print_warning(const char* text) { std::fprintf(stderr, "* Warning : \"%s\" \n", text); }
