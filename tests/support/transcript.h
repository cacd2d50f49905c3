// Text that arrives over time (a program's output, the node's console),
// read the way a person reads a terminal: waiting for a line after the last
// one seen, counting how often something came.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// Occurrences of `what` in `text`, not overlapping.
size_t occurrences(const std::string& text, const std::string& what);

// Where `lines` end when they start at `at` in `text`, one after the other
// with nothing between them but repeats of `between` (another thread's
// lines, which may land anywhere between these); npos when they do not.
size_t lines_end(const std::string& text, size_t at, const std::vector<std::string>& lines,
                 const std::string& between);

class Transcript {
public:
    // `pull`, when given, fetches what has arrived since its last call; it
    // is called whenever the transcript is read.
    explicit Transcript(std::function<std::string()> pull = {});
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;

    void append(const std::string& text);
    // No more text will come.
    void end();

    // Everything so far.
    std::string text();
    // Waits until `text` appears at or after the cursor and moves the cursor
    // past it; false after `seconds` of real time or at the end.
    bool wait_for(const std::string& text, double seconds);
    // The same for `lines` of one thread, between which another thread's
    // `between` may come (see lines_end).
    bool wait_for_lines(const std::vector<std::string>& lines, const std::string& between, double seconds);
    // Waits until the end, at most `seconds`.
    void wait_end(double seconds);
    // Moves the cursor to the end of what has arrived.
    void skip();
    // Occurrences of `text` in everything so far; cheap to ask again and again.
    size_t count(const std::string& text);
    // For failure messages: what came since a little before the cursor, cut
    // in the middle to `bytes`.
    std::string tail(size_t bytes = 6000);

private:
    struct Tally {
        size_t n = 0;
        size_t scanned = 0;
    };
    std::function<std::string()> pull_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    size_t cursor_ = 0;
    bool ended_ = false;
    std::map<std::string, Tally> tallies_;
    void take();  // lock held
    // Waits until `find` (lock held) gives where a text ends at or after the
    // cursor, npos while it is not there, and moves the cursor there.
    bool wait_until_found(const std::function<size_t()>& find, double seconds);
};

// What a descriptor delivers until its end, gathered by a reader thread;
// the descriptor is closed with the capture.
class Capture : public Transcript {
public:
    explicit Capture(int fd);
    ~Capture();

private:
    int fd_;
    std::thread reader_;
};

}  // namespace e2e
