// Error-stream text of the search, per thread, and its ordered write-out.
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

// Sends diagnostic text to the sink installed on the calling thread or, when there is none, to
// stderr with a flush. log_text, log_char and log_printf all end in log_write_to, and log_scope
// swaps t_sink, which is thread-local and so needs no lock. ordered_log brings text from several
// threads into a fixed order: under one mutex, the place at head_ writes straight through, while
// later places collect in held_ until close moves head_ on to them.
thread_local log_sink* t_sink = nullptr;

}  // namespace

log_sink* log_current_sink() { return t_sink; }

void log_write_to(log_sink* sink, const char* text, std::size_t n) {
    if (sink) {
        sink->write(text, n);
        return;
    }
    std::fwrite(text, 1, n, stderr);
    std::fflush(stderr);
}

void log_write(const char* text, std::size_t n) { log_write_to(t_sink, text, n); }

void log_text(const char* text) { log_write(text, std::char_traits<char>::length(text)); }

void log_char(char c) { log_write(&c, 1); }

void log_printf(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The returned length excludes the terminator: 511 characters still fit in small, while 512
    // need the heap string of 513 bytes. This call uses up args, so the second formatting reads
    // the copy in again.
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        log_write(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    log_write(big.data(), static_cast<std::size_t>(n));
}

log_scope::log_scope(log_sink* sink) : previous_(t_sink) { t_sink = sink; }

log_scope::~log_scope() { t_sink = previous_; }

void log_buffer::write(const char* text, std::size_t n) {
    try {
        this->text.append(text, n);
    } catch (const std::bad_alloc&) {
        // No memory left: the run is ending, and its message travels in the exception.
    }
}

ordered_log::ordered_log(std::size_t places) : held_(places), closed_(places, 0), failed_(places, 0) {}

void ordered_log::emit(const char* text, std::size_t n) {
    std::fwrite(text, 1, n, stderr);
    std::fflush(stderr);
}

void ordered_log::write(std::size_t place, const char* text, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Text for a place already passed is dropped, since its turn in the output is over.
    if (stopped_ || place < head_) return;
    if (place == head_) {
        emit(text, n);
        return;
    }
    try {
        held_[place].append(text, n);
    } catch (const std::bad_alloc&) {
        // As in log_buffer::write.
    }
}

void ordered_log::close(std::size_t place, bool failed, const char* message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (place >= closed_.size() || stopped_) return;
    closed_[place] = 1;
    failed_[place] = failed ? 1 : 0;
    // Keeps the message of the lowest failed place that brought one, whatever order the failures
    // arrive in; anything beyond 255 bytes is cut.
    if (failed && message && message[0] && place < message_place_) {
        message_place_ = place;
        std::snprintf(message_, sizeof message_, "%s", message);
    }
    // With three places, close(1) alone writes nothing, as place 0 is still open. close(0) then
    // writes the held text of 1, passes it because it is closed, and writes that of 2, which from
    // then on writes straight through.
    while (!stopped_ && head_ < closed_.size() && closed_[head_]) {
        if (failed_[head_]) {
            if (head_ == message_place_) emit(message_, std::char_traits<char>::length(message_));
            stopped_ = true;
            break;
        }
        ++head_;
        if (head_ < held_.size() && !held_[head_].empty()) {
            emit(held_[head_].data(), held_[head_].size());
            std::string().swap(held_[head_]);
        }
    }
}

bool ordered_log::stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}
