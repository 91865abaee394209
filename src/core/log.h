// The text of the error stream written while the search runs: progress marks, warnings,
// diagnostics and fatal messages.
//
// With several threads, each piece of the search writes its text to its own place, and the
// places are written out in the order of the sequential search: the piece that comes first
// writes straight through, the others are held until every piece before them is complete. So
// the bytes on stderr never depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Receives the text of the thread that installed it (see log_scope).
class log_sink {
public:
    virtual void write(const char* text, std::size_t n) = 0;

protected:
    ~log_sink() = default;
};

// Writes to the calling thread's sink, or to stderr (then flushed) when it has none.
void log_write(const char* text, std::size_t n);
void log_text(const char* text);
void log_char(char c);
[[gnu::format(printf, 1, 2)]] void log_printf(const char* format, ...);

// The calling thread's sink (null: stderr), and a write to a given one.
log_sink* log_current_sink();
void log_write_to(log_sink* sink, const char* text, std::size_t n);

// Installs a sink for the calling thread for the scope's lifetime (null: stderr), restoring the
// previous one afterwards.
class log_scope {
public:
    explicit log_scope(log_sink* sink);
    ~log_scope();
    log_scope(const log_scope&) = delete;
    log_scope& operator=(const log_scope&) = delete;

private:
    log_sink* previous_;
};

// Text held in memory.
class log_buffer final : public log_sink {
public:
    void write(const char* text, std::size_t n) override;
    std::string text;
};

// Numbered places written out in their order: place k's text goes straight to stderr once
// places 0 .. k - 1 are closed, and is held until then. After a failed place has been written
// out, nothing more is. Text that cannot be held (no memory) is dropped: the run is ending.
class ordered_log {
public:
    explicit ordered_log(std::size_t places);
    ordered_log(const ordered_log&) = delete;
    ordered_log& operator=(const ordered_log&) = delete;

    void write(std::size_t place, const char* text, std::size_t n);
    // The place is complete; failed: its piece ended the run (its text is the last written,
    // then message, a fatal message not written yet, if given).
    void close(std::size_t place, bool failed = false, const char* message = nullptr);
    // True once a failed place has been reached: the pieces after it need not run.
    bool stopped() const;

    // A sink writing to one place.
    class place_sink final : public log_sink {
    public:
        place_sink(ordered_log& log, std::size_t place) : log_(log), place_(place) {}
        void write(const char* text, std::size_t n) override { log_.write(place_, text, n); }

    private:
        ordered_log& log_;
        std::size_t place_;
    };

private:
    void emit(const char* text, std::size_t n);
    mutable std::mutex mutex_;
    std::vector<std::string> held_;
    std::vector<char> closed_;
    std::vector<char> failed_;
    std::size_t head_ = 0;  // the place written straight through
    bool stopped_ = false;
    // The message of the first failed place so far (held without allocating: it is often an
    // allocation failure's).
    std::size_t message_place_ = SIZE_MAX;
    char message_[256] = {};
};
