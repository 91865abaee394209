// Sequence input: the 32-code nucleotide alphabet, the multi-FASTA reader and the coded
// sequence store, the reverse-complement image, the progress-marks table and gzip decompression.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Code c stands for kCodeLetters[c]; codes 16..31 are the lower-case (masked) twins.
inline constexpr char kCodeLetters[] = "ACGTRYNUKWSMVHDBacgtrynukwsmvhdb";

extern const uint8_t gp_nuc_value[32];   // two-bit value: A 0, C 1, G 2, T 3 (R as A, Y as C, U as T)
extern const uint8_t gp_complement[32];  // code of the complementary letter
extern uint8_t gp_seed_excluded[32];     // 1: never part of a seed key (-l sets the lower-case half)
extern const int8_t gp_letter_code[256]; // byte -> code, -1 for a byte that is not a letter

// Restores the seed-exclusion flags of the fixed table (undoes -l).
void ResetCodeTable();
// Sets the seed-exclusion flag of the 16 lower-case codes.
void MaskLowercaseCodes();

// One multi-FASTA file in coded form, one chunk per record.
struct data {
    std::vector<uint8_t> data;  // size codes, chunks back to back
    int32_t size = 0;
    int32_t count = 0;
    std::vector<std::string> chunkname;
    std::vector<std::string> chunkid;  // first word of each header (may be empty)
    std::vector<int32_t> chunksize;
    std::vector<int32_t> chunkstart;
};

// Reads a file in two passes into the store, adding to the nucleotide (A, C, G, T) and
// trinucleotide (16 x first + 4 x second + third) count rows. Fatal on any failure.
void CreateData(const char* filename, data& store, int32_t nuc_count[4], int32_t tri_count[64]);

// The two passes of CreateData, callable one by one (a test can hand the storing pass another
// file than the one checked, as if the file had changed in between).
struct fasta_scan {
    int64_t letters = 0;  // sequence letters in the whole file
    int64_t leading = 0;  // of these, letters before the first header line
    int64_t headers = 0;  // header lines
};
// Checking pass from the current position of f: warnings for invalid bytes, fatal on a
// misplaced header marker or a read error.
fasta_scan ScanFastaFile(FILE* f, const char* filename);
// Letters the store will hold (the leading ones are dropped when the file has headers).
int64_t StoredLetters(const fasta_scan& scan);
// Fatal when the letters to store do not fit a 32-bit count or there are none; warns about
// dropped leading letters.
void CheckFastaScan(const fasta_scan& scan, const char* filename);
// Storing pass from the current position of f into store, adding to the count rows. Fatal when
// the file no longer matches scan (more or fewer letters or headers) or cannot be read.
void StoreFastaFile(FILE* f, const char* filename, const fasta_scan& scan, data& store, int32_t nuc_count[4],
                    int32_t tri_count[64]);

// FASTQ (a file whose first byte is '@'): the same two passes and the same store, one chunk per
// record named as a FASTA record would be; the quality lines are checked for their length and
// skipped. A malformed record (no '+' line, a quality of another length, a record cut short, a
// record that does not start with '@') is fatal, naming the file and the record's line.
fasta_scan ScanFastqFile(FILE* f, const char* filename);
void StoreFastqFile(FILE* f, const char* filename, const fasta_scan& scan, data& store, int32_t nuc_count[4],
                    int32_t tri_count[64]);

// The reverse complement of every chunk, at the chunk's own positions.
std::vector<uint8_t> CreateDataReverseComplement(const uint8_t* codes, int32_t size, int32_t count,
                                                 const int32_t* chunksize, const int32_t* chunkstart);

// Progress marks per query chunk and strand: 40 in all when both strands are searched, else 80.
std::vector<int32_t> ComputeDotsTable(int32_t count, const int32_t* chunksize);

// gzip input: a file that starts with the two magic bytes is decompressed (by zlib) before it is
// read.
inline bool HasGzipMagic(const uint8_t* p, size_t n) { return n >= 2 && p[0] == 0x1f && p[1] == 0x8b; }
// Upper bound of the decompressed size (the reader refuses more than 2^31-1 letters anyway).
inline constexpr uint64_t kGunzipMaxOutput = uint64_t{4} << 30;
// Decompresses every gzip member of in[0, n) into out (replacing its contents), header and data
// CRCs and the size field checked; zero bytes after the last member are allowed. Returns false
// with a short reason in error (and out empty) for a stream that is not gzip, is corrupt or
// truncated ("unexpected end of compressed data"), or would decompress to more than max_output
// bytes.
bool gunzip(const uint8_t* in, size_t n, std::vector<uint8_t>& out, std::string& error,
            uint64_t max_output = kGunzipMaxOutput);
