#include "ContextStorage.h"

#include <QDebug>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// How often, in rows, a long read looks whether it should stop.
constexpr size_t kStopCheckInterval = 4096;
// Texts are read and folded this many bytes at a time, so that memory beyond the folded result
// stays small whatever the store's size.
constexpr size_t kFoldChunkBytes = 4 << 20;
// A chunk is folded on up to this many threads, each taking at least this many bytes.
constexpr size_t kFoldThreads = 3;
constexpr size_t kFoldPartBytes = 1 << 20;
// Below this many rows a list's search waits for the folding (some 10 ms of text).
constexpr size_t kWaitedRowLimit = 10000;
size_t waitedRowLimitForTests = 0;
// The folding threads' nice value.
constexpr int kFoldingNice = 10;

BackgroundFolding::Hook& hook() {
    static BackgroundFolding::Hook instance;
    return instance;
}

void reach(BackgroundFolding::Stage stage) {
    if (hook()) hook()(stage);
}

bool isStopped(const std::atomic<bool>* cancelled) {
    return cancelled && cancelled->load(std::memory_order_relaxed);
}

std::shared_ptr<NSError> stoppedError() {
    return std::make_shared<NSError>(
        NSCoreDataErrorDomain, NSPersistentStoreOperationError,
        std::map<NSString, NSString>{
            {NSLocalizedDescriptionKey, QStringLiteral("Folding was stopped.")}});
}

// What `work` threw, if anything: an exception must not leave the thread it was thrown on.
template <typename Work> std::exception_ptr caught(const Work& work) {
    try {
        work();
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

bool isDamage(int rc) {
    return (rc & 0xff) == SQLITE_CORRUPT;
}

// The non-null texts of a table in id order. A damaged record ends SQLite's scan of the table;
// this one goes on after it, so that a record lost on disk costs only itself.
class TextRows {
public:
    TextRows(const sqlite::Database& db, const std::string& table, const std::string& column)
        : scan_(db, "SELECT id, " + column + " FROM " + table + " WHERE id >= ?1 AND " + column +
                        " IS NOT NULL ORDER BY id"),
          nextID_(db, "SELECT id FROM " + table + " WHERE id > ?1 ORDER BY id LIMIT 1"),
          single_(db, "SELECT id, " + column + " FROM " + table + " WHERE id = ?1 AND " + column +
                          " IS NOT NULL") {
        scan_.bindInt64(1, std::numeric_limits<long long>::min());
    }

    std::shared_ptr<NSError> prepareError() const {
        for (const auto* statement : {&scan_, &nextID_, &single_})
            if (statement->prepareError()) return statement->prepareError();
        return nullptr;
    }

    // SQLITE_ROW, SQLITE_DONE or the error that ends the read.
    int step() {
        if (current_ == &single_) resumeScanAfter(last_);
        int rc = scanStep();
        while (isDamage(rc)) {
            // The record after the last one read is the damaged one, or one without a text
            // before it; either way it is read on its own and the scan resumes after it.
            nextID_.reset();
            nextID_.bindInt64(1, last_);
            const int found = nextID_.step();
            if (found != SQLITE_ROW) return found == SQLITE_DONE ? rc : found;
            last_ = nextID_.columnInt64(0);
            nextID_.reset();
            single_.reset();
            single_.bindInt64(1, last_);
            const int alone = single_.step();
            if (alone == SQLITE_ROW) {
                current_ = &single_;
                return alone;
            }
            if (alone != SQLITE_DONE && !isDamage(alone)) return alone;
            if (alone != SQLITE_DONE)
                qWarning() << "Folding: record" << last_ << "could not be read and is left out";
            resumeScanAfter(last_);
            rc = scanStep();
        }
        current_ = &scan_;
        if (rc == SQLITE_ROW) last_ = scan_.columnInt64(0);
        return rc;
    }

    long long id() const { return current_->columnInt64(0); }
    std::string_view text() const { return current_->columnUtf8(1); }

private:
    void resumeScanAfter(long long id) {
        single_.reset();
        scan_.reset();
        current_ = &scan_;
        // Nothing follows the largest key there can be.
        scanEnded_ = id == std::numeric_limits<long long>::max();
        if (!scanEnded_) scan_.bindInt64(1, id + 1);
    }
    int scanStep() { return scanEnded_ ? SQLITE_DONE : scan_.step(); }

    sqlite::Statement scan_, nextID_, single_;
    const sqlite::Statement* current_ = &scan_;
    long long last_ = std::numeric_limits<long long>::min();
    bool scanEnded_ = false;
};

} // namespace

std::shared_ptr<NSError> readFoldedSnapshot(const sqlite::Database& db, const std::string& table,
                                            const std::string& column, textfolding::Options options,
                                            FoldedSnapshot& out, const std::atomic<bool>* cancelled,
                                            const std::function<void()>& snapshotBegun) {
    TextRows rows(db, table, column);
    if (auto e = rows.prepareError()) return e;
    // The folded texts are rarely longer than the store's file; reserving that much up front
    // touches no memory, and spares the copies (and their doubled peak) of a growing buffer.
    if (const char* file = sqlite3_db_filename(db.handle(), "main"); file && *file)
        out.buffer.reserve(static_cast<size_t>(std::max<qint64>(0, QFileInfo(file).size())));

    // Texts are read a chunk at a time; one chunk folds (on up to kFoldThreads threads) while
    // the next is read, so at most two chunks of raw text are held at once.
    struct Chunk {
        std::string raw;
        std::vector<size_t> starts; // one more than there are texts
    };
    const auto foldChunk = [&](const Chunk& chunk) {
        const size_t texts = chunk.starts.size() - 1;
        const size_t parts = chunk.raw.size() < kFoldPartBytes
                                 ? 1
                                 : std::min(kFoldThreads, chunk.raw.size() / kFoldPartBytes);
        std::vector<std::string> folded(parts);
        std::vector<std::vector<size_t>> lengths(parts);
        const auto foldPart = [&](size_t part) {
            reach(BackgroundFolding::Stage::Folding);
            const size_t first = texts * part / parts, end = texts * (part + 1) / parts;
            folded[part].reserve(chunk.starts[end] - chunk.starts[first] + (end - first));
            for (size_t i = first; i < end; ++i) {
                const size_t at = folded[part].size();
                textfolding::appendFoldedUtf8(
                    std::string_view(chunk.raw).substr(chunk.starts[i],
                                                       chunk.starts[i + 1] - chunk.starts[i]),
                    options, folded[part]);
                folded[part] += '\0';
                lengths[part].push_back(folded[part].size() - at);
            }
        };
        {
            std::vector<std::exception_ptr> failures(parts);
            // Joined however this block is left: a thread still joinable then would end the
            // process.
            std::vector<std::jthread> helpers;
            for (size_t part = 1; part < parts; ++part)
                helpers.emplace_back(
                    [&, part] { failures[part] = caught([&] { foldPart(part); }); });
            foldPart(0);
            helpers.clear();
            for (const auto& failure : failures)
                if (failure) std::rethrow_exception(failure);
        }
        for (size_t part = 0; part < parts; ++part) {
            for (size_t length : lengths[part]) {
                out.segmentStart.push_back(out.buffer.size());
                out.buffer.resize(out.buffer.size() + length);
            }
            std::memcpy(out.buffer.data() + out.buffer.size() - folded[part].size(),
                        folded[part].data(), folded[part].size());
        }
    };

    Chunk reading, foldingChunk;
    std::exception_ptr foldingFailure;
    // Declared after what it uses, so that leaving early (an exception while reading) joins it
    // before they go.
    std::jthread folding;
    int rc = rows.step();
    if (snapshotBegun) snapshotBegun();
    while (true) {
        reading.raw.clear();
        reading.starts.clear();
        for (; rc == SQLITE_ROW && reading.raw.size() < kFoldChunkBytes; rc = rows.step()) {
            if (out.ids.size() % kStopCheckInterval == 0 && isStopped(cancelled)) break;
            reading.starts.push_back(reading.raw.size());
            out.ids.push_back(rows.id());
            reading.raw += rows.text();
        }
        reading.starts.push_back(reading.raw.size());
        if (folding.joinable()) folding.join();
        if (foldingFailure) std::rethrow_exception(foldingFailure);
        if (isStopped(cancelled)) return stoppedError();
        if (reading.starts.size() == 1) break;
        std::swap(reading, foldingChunk);
        folding = std::jthread([&] { foldingFailure = caught([&] { foldChunk(foldingChunk); }); });
        reach(BackgroundFolding::Stage::ChunkHandedOver);
    }
    if (auto e = sqlite::check(rc, db.handle(), QStringLiteral("Reading the store"))) return e;
    out.segmentStart.push_back(out.buffer.size());
    return nullptr;
}

std::vector<RowIndex> rowsOfKeys(const std::vector<long long>& ids,
                                 const std::vector<long long>& keys) {
    std::vector<RowIndex> rows(keys.size(), kNoRow);
    if (ids.empty()) return rows;
    const auto [lowest, highest] = std::minmax_element(ids.begin(), ids.end());
    const long long low = *lowest, high = *highest;
    // Distances between keys in unsigned arithmetic: between the extreme keys a signed one
    // overflows.
    const auto offset = [low](long long key) {
        return static_cast<unsigned long long>(key) - static_cast<unsigned long long>(low);
    };
    const unsigned long long span = offset(high);
    if (span < 4 * ids.size() + 1024) {
        std::vector<RowIndex> rowOf(span + 1, kNoRow);
        for (size_t row = 0; row < ids.size(); ++row)
            rowOf[offset(ids[row])] = static_cast<RowIndex>(row);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] >= low && keys[i] <= high) rows[i] = rowOf[offset(keys[i])];
        return rows;
    }
    std::unordered_map<long long, RowIndex> rowOf;
    rowOf.reserve(ids.size());
    for (size_t row = 0; row < ids.size(); ++row)
        rowOf.emplace(ids[row], static_cast<RowIndex>(row));
    for (size_t i = 0; i < keys.size(); ++i)
        if (auto it = rowOf.find(keys[i]); it != rowOf.end()) rows[i] = it->second;
    return rows;
}

BackgroundFolding::BackgroundFolding(QString path, std::vector<Job> jobs,
                                     std::function<void()> finished)
    : path_(std::move(path)), jobs_(std::move(jobs)), finished_(std::move(finished)),
      failedError_(std::make_shared<NSError>(
          NSCoreDataErrorDomain, NSPersistentStoreOperationError,
          std::map<NSString, NSString>{
              {NSLocalizedDescriptionKey, QStringLiteral("Folding failed.")}})),
      results_(jobs_.size()) {
    thread_ = std::thread([this] { run(); });
}

BackgroundFolding::~BackgroundFolding() {
    stopped_ = true;
    reach(Stage::Stopping);
    thread_.join();
}

void BackgroundFolding::setHook(Hook newHook) {
    hook() = std::move(newHook);
}

size_t BackgroundFolding::waitedRowLimit() {
    return waitedRowLimitForTests ? waitedRowLimitForTests : kWaitedRowLimit;
}

void BackgroundFolding::setWaitedRowLimit(size_t rows) {
    waitedRowLimitForTests = rows;
}

void BackgroundFolding::run() {
    // The window's thread comes first: on a busy or small machine folding takes the processors
    // it leaves (the threads this one starts inherit that).
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kFoldingNice);
    size_t job = 0; // the first job without a result
    const auto publish = [&](Result result) {
        {
            std::lock_guard lock(mutex_);
            results_[job] = std::move(result);
        }
        done_.notify_all();
        ++job;
    };
    try {
        reach(Stage::BeforeSnapshot);
        sqlite::Database db;
        const auto openError = stopped_ ? stoppedError() : db.openReadOnly(path_);
        while (job < jobs_.size()) {
            Result result;
            result.error = openError;
            if (!result.error && stopped_) result.error = stoppedError();
            if (!result.error)
                result.error = readFoldedSnapshot(db, jobs_[job].table, jobs_[job].column,
                                                  jobs_[job].options, result.snapshot, &stopped_,
                                                  [] { reach(Stage::SnapshotBegun); });
            publish(std::move(result));
        }
        if (!stopped_ && finished_) finished_();
    } catch (...) {
        // Memory ran out, most likely. The folding ends here, not the process: each search that
        // needs a column it left undone reads that column for itself. Whatever else fails now
        // is let go for the same reason.
        (void)caught([] { qWarning() << "Folding stopped: an exception ended it"; });
        while (job < jobs_.size())
            publish({failedError_, {}});
        (void)caught([&] {
            if (!stopped_ && finished_) finished_();
        });
    }
    reach(Stage::Finished);
}

bool BackgroundFolding::isDone(size_t job) {
    std::lock_guard lock(mutex_);
    return results_[job].has_value();
}

std::shared_ptr<NSError> BackgroundFolding::take(size_t job, FoldedSnapshot& out) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return results_[job].has_value(); });
    Result& result = *results_[job];
    if (result.error) return result.error;
    out = std::move(result.snapshot);
    // Taken once: what stays behind is an empty husk.
    result.error =
        std::make_shared<NSError>(NSCoreDataErrorDomain, NSPersistentStoreOperationError);
    return nullptr;
}
