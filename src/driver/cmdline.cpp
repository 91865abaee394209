// Placeholder: file arguments only, until the full command line lands.
#include "driver/driver.h"

void PrintUsage() { kofa_exit(0); }
void ErrorExit(const char* a, const char* b, const char* c) {
    std::fprintf(stderr, "** ERROR:\n  %s%s%s\n", a, b, c);
    kofa_exit(1);
}
void InitMotifs() {}
void ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' && gv_nb_files < 2) gp_file[gv_nb_files++] = argv[i];
    }
    if (gv_nb_files == 0) ErrorExit("No file found", " ... ", "give at least one file ...");
}
