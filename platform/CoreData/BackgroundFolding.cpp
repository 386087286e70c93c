#include "ContextStorage.h"

#include <algorithm>
#include <sqlite3.h>

namespace {

// How often, in rows, a long read or fold looks whether it should stop.
constexpr size_t kStopCheckInterval = 4096;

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

} // namespace

std::shared_ptr<NSError> readFoldedSnapshot(const sqlite::Database& db, const std::string& table,
                                            const std::string& column, textfolding::Options options,
                                            FoldedSnapshot& out, const std::atomic<bool>* cancelled,
                                            const std::function<void()>& snapshotBegun) {
    sqlite::Statement rows(db, "SELECT id, " + column + " FROM " + table + " WHERE " + column +
                                   " IS NOT NULL");
    if (rows.prepareError()) return rows.prepareError();
    // Read everything first, then fold the two halves on two threads.
    std::string raw;
    std::vector<size_t> rawStart;
    int rc = rows.step();
    if (snapshotBegun) snapshotBegun();
    for (; rc == SQLITE_ROW; rc = rows.step()) {
        if (out.ids.size() % kStopCheckInterval == 0 && isStopped(cancelled)) return stoppedError();
        rawStart.push_back(raw.size());
        out.ids.push_back(rows.columnInt64(0));
        raw += rows.columnUtf8(1);
    }
    if (auto e = sqlite::check(rc, db.handle(), QStringLiteral("Reading the store"))) return e;
    rawStart.push_back(raw.size());

    struct Half {
        std::string buffer;
        std::vector<size_t> starts;
    };
    auto fold = [&](size_t first, size_t end, Half& half) {
        half.buffer.reserve(rawStart[end] - rawStart[first] + (end - first));
        for (size_t i = first; i < end; ++i) {
            if ((i - first) % kStopCheckInterval == 0 && isStopped(cancelled)) return;
            half.starts.push_back(half.buffer.size());
            textfolding::appendFoldedUtf8(
                std::string_view(raw).substr(rawStart[i], rawStart[i + 1] - rawStart[i]), options,
                half.buffer);
            half.buffer += '\0';
        }
    };
    const size_t segments = out.ids.size();
    const size_t split = raw.size() < kParallelTextBytes ? segments : segments / 2;
    Half first, second;
    std::thread worker;
    if (split < segments) worker = std::thread([&] { fold(split, segments, second); });
    fold(0, split, first);
    if (worker.joinable()) worker.join();
    if (isStopped(cancelled)) return stoppedError();
    out.buffer = std::move(first.buffer);
    out.segmentStart = std::move(first.starts);
    for (size_t start : second.starts)
        out.segmentStart.push_back(start + out.buffer.size());
    out.buffer += second.buffer;
    out.segmentStart.push_back(out.buffer.size());
    return nullptr;
}

std::vector<RowIndex> rowsOfKeys(const std::vector<long long>& ids,
                                 const std::vector<long long>& keys) {
    std::vector<RowIndex> rows(keys.size(), kNoRow);
    if (ids.empty()) return rows;
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    const auto span = static_cast<unsigned long long>(*high - *low);
    if (span < 4 * ids.size() + 1024) {
        std::vector<RowIndex> rowOf(span + 1, kNoRow);
        for (size_t row = 0; row < ids.size(); ++row)
            rowOf[static_cast<size_t>(ids[row] - *low)] = static_cast<RowIndex>(row);
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] >= *low && keys[i] <= *high)
                rows[i] = rowOf[static_cast<size_t>(keys[i] - *low)];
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

void BackgroundFolding::run() {
    reach(Stage::BeforeSnapshot);
    sqlite::Database db;
    const auto openError = stopped_ ? stoppedError() : db.openReadOnly(path_);
    for (size_t i = 0; i < jobs_.size(); ++i) {
        Result result;
        result.error = openError;
        if (!result.error && stopped_) result.error = stoppedError();
        if (!result.error)
            result.error =
                readFoldedSnapshot(db, jobs_[i].table, jobs_[i].column, jobs_[i].options,
                                   result.snapshot, &stopped_, [] { reach(Stage::SnapshotBegun); });
        {
            std::lock_guard lock(mutex_);
            results_[i] = std::move(result);
        }
        done_.notify_all();
    }
    if (!stopped_ && finished_) finished_();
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
