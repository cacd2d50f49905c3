// What the store's two engines share: the statements, the sightings that
// keep a periodogram from being stored twice, the checks of the version.
// An engine runs statements with bound values and hands back their rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store.h"

namespace skarvelctl {

class SqlStore : public Store {
public:
    bool add(const Sweep& s, std::string* error) override;
    bool series(const Selection& which, std::vector<Series>& out, std::string* error) override;
    bool each(const Selection& which, const std::function<bool(const Sweep&)>& use, std::string* error) override;
    // Lays out a new store or checks the version, for `access`.
    bool layout(Access access, std::string* error);

protected:
    struct Value {
        enum Kind { integer, text, bytes } kind;
        int64_t number = 0;
        std::string_view chars;
    };
    using Values = std::vector<Value>;
    struct Row {
        virtual ~Row() = default;
        virtual int64_t integer(int column) const = 0;
        virtual std::string_view chars(int column) const = 0;
    };
    enum class Outcome { done, failed, busy, lost };
    struct Failure {
        Outcome outcome = Outcome::failed;
        std::string why;  // one line
    };

    explicit SqlStore(std::string name);
    // One statement of ?1, ?2 ... placeholders; `row` sees each row of its
    // result and stops it by returning false.
    virtual Outcome run(const std::string& sql, const Values& values, const std::function<bool(const Row&)>& row,
                        Failure* f) = 0;
    // Where the engines differ in words.
    virtual const char* begin_writing() const = 0;
    virtual const char* begin_reading() const = 0;
    virtual std::string new_layout() const = 0;
    virtual std::string set_version(int v) const = 0;
    // Waits for other writers holding `key`, to the transaction's end.
    virtual Outcome lock(int64_t /*key*/, Failure* /*f*/) { return Outcome::done; }
    // 0 and `fresh` for a store without the layout.
    virtual bool version(int& v, bool& fresh, Failure* f) = 0;

    // A sweep as it goes into a row: its readings in the stored encoding,
    // with its monitor's clock at arrival.
    struct Entry {
        Sweep sweep;
        std::string readings;
        int64_t seen_us = 0;
    };
    bool entry(const Sweep& s, Entry& e, std::string* error) const;
    // The transaction of one entry; rolled back on failure.
    Outcome store(const Entry& e, Failure* f);
    // `doing` before the store's name.
    std::string failure_text(const char* doing, const Failure& f) const;
    Outcome exec(const std::string& sql, Failure* f) { return run(sql, {}, nullptr, f); }

    const std::string name_;

private:
    Outcome select(const char* columns, const char* rest, const Selection& which,
                   const std::function<bool(const Row&)>& row, Failure* f);
    const int64_t monitor_;   // this run among the monitors writing the store
    const int64_t start_us_;  // this run's start: what came before is no sighting of it
};

std::unique_ptr<Store> open_sqlite(const std::string& path, Store::Access access, std::string* error);
std::unique_ptr<Store> open_postgres(const std::string& uri, Store::Access access, std::string* error);

// Texts of the layout both engines share.
extern const char* const kSightings;
// What failed, before the store's name.
extern const char* const kReading;
extern const char* const kWriting;
extern const char* const kSettingUp;
extern const char* const kStoring;

}  // namespace skarvelctl
