// Fatal exits and warnings.
#include <cstdio>

#include "core/fatal.h"
#include "core/log.h"

void kofa_exit(int status) {
    std::fflush(nullptr);
    throw KofaExit{status};
}

namespace {

thread_local bool t_defer = false;

}  // namespace

// Keeping the earlier value lets deferrals nest: when an inner one ends, the flag stays set for
// the outer one.
fatal_deferral::fatal_deferral() : previous_(t_defer) { t_defer = true; }

fatal_deferral::~fatal_deferral() { t_defer = previous_; }

void allocation_error(const char* var, const char* func) {
    if (t_defer) {
        KofaExit e{1};
        // The text goes into the exception's own fixed array, so no string is allocated here;
        // anything past 255 characters is cut off.
        std::snprintf(e.message, sizeof e.message, "* Allocation Error :\"%s\", function \"%s()\"\n", var, func);
        std::fflush(nullptr);
        throw e;
    }
    log_printf("* Allocation Error :\"%s\", function \"%s()\"\n", var, func);
    kofa_exit(1);
}

void print_warning(const char* text) { log_printf("* Warning : \"%s\" \n", text); }
