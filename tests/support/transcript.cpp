/*
 * Gathers text that is appended by another thread or pulled on demand, and searches it while
 * waiting for more. Waits for text go through one loop that looks from the cursor on and moves it
 * past what it found, so successive waits read forward. Counting ignores the cursor and remembers
 * for each text how far it has looked. The mutex guards all of this, and Capture feeds such a
 * transcript from a descriptor on a thread of its own.
 */
#include "tests/support/transcript.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace e2e {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

Transcript::Transcript(std::function<std::string()> pull) : pull_(std::move(pull)) {}

void Transcript::take() {
    if (pull_) text_ += pull_();
}

void Transcript::append(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
    changed_.notify_all();
}

void Transcript::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

std::string Transcript::text() {
    std::lock_guard<std::mutex> lock(mutex_);
    take();
    return text_;
}

size_t lines_end(const std::string& text, size_t at, const std::vector<std::string>& lines,
                 const std::string& between) {
    // For lines "a\n" and "b\n" with "--\n" between, the text "a\n--\nb\n" takes `at` from 0 to 2,
    // over the repeat to 5 and then to 7.
    for (size_t i = 0; i < lines.size(); i++) {
        if (i > 0 && !between.empty())
            while (text.compare(at, between.size(), between) == 0) at += between.size();
        if (text.compare(at, lines[i].size(), lines[i]) != 0) return std::string::npos;
        at += lines[i].size();
    }
    return at;
}

bool Transcript::wait_until_found(const std::function<size_t()>& find, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        take();
        const size_t found = find();
        if (found != std::string::npos) {
            cursor_ = found;
            return true;
        }
        // Tested after the search, so text that came just before the end or the deadline is still
        // found.
        if (ended_ || std::chrono::steady_clock::now() >= end) return false;
        // Pulled text does not announce itself: look again soon.
        if (pull_)
            changed_.wait_for(lock, std::chrono::microseconds(200));
        else
            changed_.wait_until(lock, end);
    }
}

bool Transcript::wait_for(const std::string& text, double seconds) {
    return wait_until_found(
        [&] {
            const size_t at = text_.find(text, cursor_);
            return at == std::string::npos ? at : at + text.size();
        },
        seconds);
}

bool Transcript::wait_for_lines(const std::vector<std::string>& lines, const std::string& between,
                                double seconds) {
    if (lines.empty()) return true;
    return wait_until_found(
        [&] {
            // The first line may come again before the rest follows: in "a\na\nb\n" the start at 0
            // fails and the start at 2 matches "a\n", "b\n".
            for (size_t at = text_.find(lines[0], cursor_); at != std::string::npos;
                 at = text_.find(lines[0], at + 1)) {
                const size_t end = lines_end(text_, at, lines, between);
                if (end != std::string::npos) return end;
            }
            return std::string::npos;
        },
        seconds);
}

void Transcript::wait_end(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ended_; });
}

void Transcript::skip() {
    std::lock_guard<std::mutex> lock(mutex_);
    take();
    cursor_ = text_.size();
}

size_t Transcript::count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    take();
    Tally& t = tallies_[text];
    // When a 4-letter text was not in 10 characters, the next look starts at 10 - 4 + 1 = 7, so
    // the last 3 are read again; std::max keeps it from going back into a counted match.
    for (size_t at = text_.find(text, t.scanned); at != std::string::npos; at = text_.find(text, t.scanned)) {
        t.n++;
        t.scanned = at + text.size();
    }
    // A text cut at the end of what has arrived is counted next time.
    if (text_.size() >= text.size()) t.scanned = std::max(t.scanned, text_.size() - text.size() + 1);
    return t.n;
}

std::string Transcript::tail(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    take();
    // What came after the last text waited for is what a failure is about.
    const size_t from = cursor_ > bytes / 4 ? cursor_ - bytes / 4 : 0;
    // With 6000 bytes the text starts up to 1500 before the cursor, and a longer one keeps 3000
    // from each end.
    const std::string since = text_.substr(from);
    if (since.size() <= bytes) return since;
    return since.substr(0, bytes / 2) + "\n[...]\n" + since.substr(since.size() - bytes / 2);
}

Capture::Capture(int fd)
    : fd_(fd), reader_([this] {
          char buf[4096];
          for (;;) {
              ssize_t n = read(fd_, buf, sizeof(buf));
              if (n < 0 && errno == EINTR) continue;
              if (n <= 0) break;
              append(std::string(buf, (size_t)n));
          }
          end();
      }) {}

Capture::~Capture() {
    // Joined before the close, so the reader never reads a closed descriptor; this waits until the
    // writers are gone.
    reader_.join();
    close(fd_);
}

}  // namespace e2e
