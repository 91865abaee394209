// The run's settings with their static defaults.
#include "core/settings.h"

#include <algorithm>

#include "core/workers.h"

// Defines the process-wide settings with the values derived from them, and puts them back to their
// defaults. Numbers and pointers of static storage start at zero, so the defaults hold only once
// ResetSettingValues has run, which must therefore come before anything that overrides a setting.
// The reset leaves gp_command_line and gp_word_probabilities as they are.
int32_t gv_display;
int32_t gv_reverse;
int32_t gv_lowercase;
int32_t gv_sort;
int32_t gv_sort_criterion;
int32_t gv_sort_chunks;
FILE* gv_output;
int32_t gv_tandem;
int32_t gv_max_output;
int32_t gv_selected_chunk;
int32_t gv_matrix;
int32_t gv_costs[4];
int32_t gv_gap_open;
int32_t gv_gap_extend;
int32_t gv_xdrop;
double gv_evalue;
double gv_lambda;
double gv_K;
int32_t gv_window_min;
int32_t gv_window_max;
double gv_window_coef;
std::string gp_motif[kMaxMotifs];
int32_t gv_nb_motifs;
int32_t gv_motif_weight[kMaxMotifs];
int32_t gv_motif_span[kMaxMotifs];
int32_t gv_min_span;
int32_t gv_hit_criterion;
double gv_entropy;
double gv_trim;
int32_t gv_mutation_rate;
int32_t gv_alpha_rate;
int32_t gv_indel_rate;
int32_t gv_records_first;
int32_t gv_records_last;
std::string gp_shard_out;
int32_t gv_threads;

std::string gp_file[2];
std::string gp_command_line;
int32_t gv_nb_files;

int32_t gv_full_matrix;
int32_t gv_max_cost;
int32_t gv_rho;
int32_t gv_delta;
int32_t gv_rho_delta;
std::vector<int32_t> gv_delta_shift;
direct_table<int32_t> gp_score_table;
int64_t gv_score_bound;
double** gp_word_probabilities = nullptr;

int32_t gv_nb_chunks2 = 0;
int32_t gv_length2 = 0;
// The reset nulls this pointer and gp_dots without freeing the arrays behind them.
const int32_t* gp_query_chunksize = nullptr;
const int32_t* gp_dots = nullptr;

// A const at namespace scope would be local to this file, were it not for the extern declaration
// in the header.
const int32_t kMatrixPresets[5][6] = {
    {1, -3, -2, -3, -8, -2},
    {2, -3, -2, -3, -12, -4},
    {3, -3, -2, -3, -16, -4},
    {5, -4, -3, -4, -16, -4},
    {5, -4, -2, -4, -16, -4},
};

void ResetSettingValues() {
    // Closes an output file left from earlier use; a stream obtained from result_stream() before
    // must not be used after this.
    if (gv_output) std::fclose(gv_output);
    gv_output = nullptr;
    gv_display = 1;
    gv_reverse = 2;
    gv_lowercase = 0;
    gv_sort = 70;
    gv_sort_criterion = 0;
    gv_sort_chunks = 7;
    gv_tandem = 16;
    gv_max_output = 1000000;
    gv_selected_chunk = 0;
    gv_matrix = 3;
    // The row has to match gv_matrix: costs 5, -4, -3, -4, then gap open -16 and gap extend -4.
    for (int i = 0; i < 4; ++i) gv_costs[i] = kMatrixPresets[3][i];
    gv_gap_open = kMatrixPresets[3][4];
    gv_gap_extend = kMatrixPresets[3][5];
    gv_xdrop = 25;
    gv_evalue = 10.0;
    gv_lambda = -1.0;
    gv_K = -1.0;
    gv_window_min = 64;
    gv_window_max = 65536;
    gv_window_coef = 16.0;
    for (auto& m : gp_motif) m.clear();
    gp_motif[0] = "###-#@-##@##";
    gp_motif[1] = "###--#-#--#-###";
    gv_nb_motifs = 2;
    for (int i = 0; i < kMaxMotifs; ++i) gv_motif_weight[i] = gv_motif_span[i] = 0;
    // These figures must change along with the motifs. Each # counts 2 and each @ counts 1: eight
    // # and two @ give 18, as do nine #. The spans are the string lengths, 12 and 15, and
    // gv_min_span is the smaller.
    gv_motif_weight[0] = 18;
    gv_motif_weight[1] = 18;
    gv_motif_span[0] = 12;
    gv_motif_span[1] = 15;
    gv_min_span = 12;
    gv_hit_criterion = 2;
    gv_entropy = 2.8;
    gv_trim = 0.001;
    gv_mutation_rate = 25;
    gv_alpha_rate = 5;
    gv_indel_rate = 8;
    gv_records_first = gv_records_last = 0;
    gp_shard_out.clear();
    gv_threads = std::min<int32_t>(AvailableProcessors(), kMaxThreads);
    gp_file[0].clear();
    gp_file[1].clear();
    gv_nb_files = 0;
    // Derived values go back to their unset state, so that none computed from earlier settings is
    // carried over.
    gv_full_matrix = 0;
    gv_max_cost = 0;
    gv_rho = gv_delta = gv_rho_delta = 0;
    gv_delta_shift.clear();
    gv_score_bound = 0;
    gp_score_table = direct_table<int32_t>();
    gv_nb_chunks2 = 0;
    gv_length2 = 0;
    gp_query_chunksize = nullptr;
    gp_dots = nullptr;
}
