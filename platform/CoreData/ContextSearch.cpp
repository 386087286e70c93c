// Searches over folded texts: each string column folded once (in the background for a whole
// store), changes kept aside by row, and a scan over the text split between threads kept for it.
#include "ContextStorage.h"

#include <Dispatch/Dispatch.h>

#include <QDebug>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

int optionsKey(textfolding::Options options) {
    return (options.caseInsensitive ? 1 : 0) | (options.diacriticInsensitive ? 2 : 0);
}

// How common a byte is in folded notes, roughly: blanks and the common letters of Latin text
// most, then UTF-8's continuation and lead bytes, digits and punctuation least. A scan tests its
// candidates on the needle's two rarest bytes, so that few positions pass to a full comparison.
uint8_t commonness(unsigned char byte) {
    static constexpr char kLetters[] = "etaoinsrhldcumfpgwybvkxjqz"; // most common first
    if (byte == ' ') return 255;
    if (byte >= 'a' && byte <= 'z') {
        const auto rank = static_cast<int>(std::strchr(kLetters, byte) - kLetters);
        return static_cast<uint8_t>(240 - rank * 8);
    }
    if (byte >= 0x80 && byte < 0xC0) return 120; // the second and later bytes of a character
    if (byte >= 0xC0 && byte < 0xE0) return 100; // Latin with accents, Greek, Cyrillic, Hebrew
    if (byte >= 0xE0) return 60;
    if (byte == '\n' || byte == '.' || byte == ',') return 90;
    return 30;
}

// Finds a needle in folded text. Many positions are tested at once (32 with AVX2, else 16) for
// the needle's two rarest bytes, and only those candidates are compared in full; memmem's
// per-call set-up would dominate when most texts match early.
class Finder {
public:
    explicit Finder(std::string_view needle)
        : needle_(needle), touchesFlags_(textfolding::touchesFlags(needle)) {
        for (size_t i = 0; i < needle.size(); ++i)
            if (commonness(byte(i)) < commonness(byte(rare_))) rare_ = i;
        other_ = rare_ == 0 ? needle.size() - 1 : 0;
        for (size_t i = 0; i < needle.size(); ++i)
            if (i != rare_ && commonness(byte(i)) < commonness(byte(other_))) other_ = i;
    }

    const char* find(const char* first, const char* last) const {
        const size_t n = static_cast<size_t>(last - first);
        const size_t k = needle_.size();
        if (k == 1) return static_cast<const char*>(memchr(first, needle_[0], n));
        if (n < k) return nullptr;
        size_t i = 0;
#if defined(__x86_64__)
        if (hasAvx2()) {
            if (const char* hit = findWide(first, n, i)) return hit;
        } else {
            if (const char* hit = findNarrow(first, n, i)) return hit;
        }
#endif
        const void* hit = memmem(first + i, n - i, needle_.data(), k);
        return static_cast<const char*>(hit);
    }

    size_t size() const {
        return needle_.size();
    }
    bool touchesFlags() const {
        return touchesFlags_;
    }

private:
    unsigned char byte(size_t i) const {
        return static_cast<unsigned char>(needle_[i]);
    }

#if defined(__x86_64__)
    static bool hasAvx2() {
        static const bool has = __builtin_cpu_supports("avx2");
        return has;
    }

    // Each tests the positions from `i` on while a whole block fits, leaving `i` where it
    // stopped; a hit, or null when the rest is left to the caller.
    __attribute__((target("avx2"))) const char* findWide(const char* first, size_t n,
                                                         size_t& i) const {
        const size_t k = needle_.size();
        const __m256i a = _mm256_set1_epi8(needle_[rare_]);
        const __m256i b = _mm256_set1_epi8(needle_[other_]);
        for (; i + k - 1 + 32 <= n; i += 32) {
            const __m256i x =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i + rare_));
            const __m256i y =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i + other_));
            auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(x, a), _mm256_cmpeq_epi8(y, b))));
            while (mask) {
                const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
                if (std::memcmp(first + at, needle_.data(), k) == 0) return first + at;
                mask &= mask - 1;
            }
        }
        return nullptr;
    }

    const char* findNarrow(const char* first, size_t n, size_t& i) const {
        const size_t k = needle_.size();
        const __m128i a = _mm_set1_epi8(needle_[rare_]);
        const __m128i b = _mm_set1_epi8(needle_[other_]);
        for (; i + k - 1 + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i + rare_));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i + other_));
            auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(y, b))));
            while (mask) {
                const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
                if (std::memcmp(first + at, needle_.data(), k) == 0) return first + at;
                mask &= mask - 1;
            }
        }
        return nullptr;
    }
#endif

    std::string_view needle_;
    bool touchesFlags_;
    size_t rare_ = 0, other_ = 0; // positions in the needle of its two rarest bytes
};

// Marks in `matches` the rows whose folded text in [begin, end) of the column's segments
// contains the needle.
void scanSegments(const FoldedColumn& column, size_t firstSegment, size_t endSegment,
                  const Finder& needle, std::vector<uint8_t>& matches) {
    if (firstSegment >= endSegment) return;
    const char* base = column.buffer.data();
    const size_t* starts = column.segmentStart.data();
    size_t segment = firstSegment;
    size_t from = starts[firstSegment];
    const size_t end = starts[endSegment];
    while (from < end) {
        const char* hit = needle.find(base + from, base + end);
        if (!hit) break;
        const size_t at = static_cast<size_t>(hit - base);
        // Hits come in order, so the segment is found by walking forward.
        while (starts[segment + 1] <= at)
            ++segment;
        const size_t segmentEnd = starts[segment + 1] - 1; // the NUL after the text
        if (at + needle.size() > segmentEnd ||
            (needle.touchesFlags() &&
             !textfolding::keepsFlagsWhole(column.buffer, at, needle.size()))) {
            from = at + 1;
            continue;
        }
        const RowIndex row = column.segmentRow[segment];
        if (row != kNoRow && !column.overridden[row]) matches[row] = 1;
        from = starts[segment + 1];
    }
}

// Threads kept for searching, made with the first large search: one fewer than the processors,
// since the window's thread, which waits for the result, scans a share itself. A keystroke
// starts none.
class SearchWorkers {
public:
    static SearchWorkers& shared() {
        static SearchWorkers workers(std::max(2u, std::thread::hardware_concurrency()) - 1);
        return workers;
    }

    size_t threads() const { return workers_.size() + 1; }

    // Runs task(0) to task(parts - 1), each once, on the calling thread and the workers; returns
    // when all have run.
    void run(size_t parts, const std::function<void(size_t)>& task) {
        std::unique_lock lock(mutex_);
        task_ = &task;
        parts_ = parts;
        next_ = 0;
        unfinished_ = parts;
        ++round_;
        lock.unlock();
        wake_.notify_all();
        work();
        lock.lock();
        done_.wait(lock, [&] { return unfinished_ == 0; });
        task_ = nullptr;
    }

    ~SearchWorkers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& worker : workers_)
            worker.join();
    }

private:
    explicit SearchWorkers(size_t count) {
        for (size_t i = 0; i < count; ++i)
            workers_.emplace_back([this] { serve(); });
    }

    void serve() {
        uint64_t seen = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) return;
            seen = round_;
            lock.unlock();
            work();
            lock.lock();
        }
    }

    // Takes parts until none is left.
    void work() {
        for (;;) {
            std::unique_lock lock(mutex_);
            if (!task_ || next_ >= parts_) return;
            const size_t part = next_++;
            const auto* task = task_;
            lock.unlock();
            (*task)(part);
            lock.lock();
            if (--unfinished_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t)>* task_ = nullptr;
    size_t parts_ = 0, next_ = 0, unfinished_ = 0;
    uint64_t round_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

} // namespace

std::shared_ptr<NSError> NSContextStorage::ensureFoldedColumn(EntityTable& table, size_t attribute,
                                                              textfolding::Options options,
                                                              bool* incomplete) {
    if (auto e = ensureLoaded(table)) return e;
    const auto key = std::make_pair(attribute, optionsKey(options));
    if (auto it = table.foldedColumns.find(key); it != table.foldedColumns.end()) {
        FoldedColumn& column = it->second;
        if (!column.backgroundJob) return nullptr;
        if (incomplete && folding_ && table.rowCount() >= BackgroundFolding::waitedRowLimit() &&
            !folding_->isDone(*column.backgroundJob)) {
            // Until it arrives the column holds only the context's changes, which are exact.
            *incomplete = true;
            return nullptr;
        }
        return installBackgroundColumn(table, column, attribute);
    }

    FoldedColumn column;
    column.options = options;
    const auto& name = table.entity->attributes()[attribute].name;
    FoldedSnapshot snapshot;
    if (auto e =
            readFoldedSnapshot(store_->database(), table.entity->name(), name, options, snapshot))
        return e;
    fillFoldedColumn(table, column, std::move(snapshot));
    overrideUnsavedObjects(table, attribute, column);
    table.foldedColumns.emplace(key, std::move(column));
    return nullptr;
}

void NSContextStorage::fillFoldedColumn(EntityTable& table, FoldedColumn& column,
                                        FoldedSnapshot snapshot) {
    column.segmentRow = rowsOfKeys(table.ids, snapshot.ids);
    column.buffer = std::move(snapshot.buffer);
    column.segmentStart = std::move(snapshot.segmentStart);
    growTo(column.overridden, table.rowCount(), uint8_t{0});
}

// The store does not have the context's unsaved texts yet.
void NSContextStorage::overrideUnsavedObjects(EntityTable& table, size_t attribute,
                                              FoldedColumn& column) {
    growTo(column.overridden, table.rowCount(), uint8_t{0});
    for (const auto* pending : {&inserted, &updated}) {
        for (const auto& object : *pending) {
            if (object->entity_ != table.entity) continue;
            column.overridden[object->row_] = 1;
            const auto* text = std::get_if<NSString>(&object->values_[attribute]);
            column.overrides[object->row_] =
                text ? std::optional(textfolding::folded(*text, column.options)) : std::nullopt;
        }
    }
}

void NSContextStorage::beginBackgroundFolding() {
    if (folding_) return;
    const textfolding::Options options{true, true};
    std::vector<BackgroundFolding::Job> jobs;
    for (const auto& entity : owner_.managedObjectModel()->entities()) {
        EntityTable& table = tableFor(*entity);
        const auto& attributes = entity->attributes();
        for (size_t attribute = 0; attribute < attributes.size(); ++attribute) {
            if (attributes[attribute].attributeType != NSAttributeType::String) continue;
            auto [it, made] = table.foldedColumns.try_emplace({attribute, optionsKey(options)});
            if (!made) continue;
            it->second.options = options;
            it->second.backgroundJob = jobs.size();
            // Changes made from now on are collected by the column itself; those made before
            // are not in the store's snapshot either.
            overrideUnsavedObjects(table, attribute, it->second);
            jobs.push_back({entity->name(), attributes[attribute].name, options});
        }
    }
    if (jobs.empty()) return;
    std::weak_ptr<NSManagedObjectContext> context = retainSelf(&owner_);
    folding_ = std::make_unique<BackgroundFolding>(store_->path(), std::move(jobs), [context] {
        DispatchQueue::main().async([context] {
            if (auto strongContext = context.lock())
                strongContext->storage_->installBackgroundFolding();
        });
    });
}

void NSContextStorage::installBackgroundFolding(bool wait) {
    if (!folding_) return; // nothing started, or the store was closed
    for (auto& [entity, table] : tables_) {
        // A table not read yet gets its column with its first search.
        if (!table.loaded) continue;
        for (auto& [key, column] : table.foldedColumns) {
            if (!column.backgroundJob || (!wait && !folding_->isDone(*column.backgroundJob)))
                continue;
            if (auto e = installBackgroundColumn(table, column, key.first))
                qWarning() << "NSManagedObjectContext: cannot read the store:" << e->description();
        }
    }
    // A controller may go away while an earlier one reports.
    const auto controllers = controllers_;
    for (auto* controller : controllers)
        if (std::find(controllers_.begin(), controllers_.end(), controller) != controllers_.end())
            controller->foldedTextsArrived();
}

std::shared_ptr<NSError> NSContextStorage::installBackgroundColumn(EntityTable& table,
                                                                   FoldedColumn& column,
                                                                   size_t attribute) {
    FoldedSnapshot snapshot;
    if (!folding_ || folding_->take(*column.backgroundJob, snapshot)) {
        // The other connection failed; read on this one. The collected changes still hold.
        const auto& name = table.entity->attributes()[attribute].name;
        if (auto e = readFoldedSnapshot(store_->database(), table.entity->name(), name,
                                        column.options, snapshot))
            return e;
    }
    column.backgroundJob.reset();
    fillFoldedColumn(table, column, std::move(snapshot));
    return nullptr;
}

std::vector<RowIndex> NSContextStorage::matchingRows(EntityTable& table,
                                                     const NSPredicate& predicate,
                                                     const std::vector<RowIndex>& order) {
    const auto& contains = predicate.contains();
    const size_t attribute = *table.entity->indexOfAttribute(contains.key);
    const textfolding::Options options{contains.caseInsensitive, contains.diacriticInsensitive};
    const std::string needle = textfolding::folded(contains.text, options);
    if (needle.empty()) return {};
    std::vector<uint8_t> matches(table.rowCount(), 0);
    FoldedColumn& column = table.foldedColumns.at({attribute, optionsKey(options)});
    // A long text typed into still folds elsewhere: the search sees it as it is now.
    takeFoldsAside(column, /*wait=*/true);

    const size_t segments = column.segmentRow.size();
    const Finder finder(needle);
    const bool parallel = column.buffer.size() >= kParallelTextBytes && segments >= 2;
    if (!parallel) {
        scanSegments(column, 0, segments, finder, matches);
    } else {
        // Parts of equal text, a few per thread, so that a thread the machine holds up leaves
        // its later parts to the others; they mark different rows.
        SearchWorkers& workers = SearchWorkers::shared();
        const size_t parts = std::min(segments, workers.threads() * 4);
        std::vector<size_t> bounds(parts + 1, segments);
        bounds[0] = 0;
        for (size_t part = 1; part < parts; ++part)
            bounds[part] =
                std::min(segments,
                         static_cast<size_t>(std::upper_bound(column.segmentStart.begin(),
                                                              column.segmentStart.end(),
                                                              column.buffer.size() / parts * part) -
                                             column.segmentStart.begin()));
        workers.run(parts, [&](size_t part) {
            scanSegments(column, std::min(bounds[part], bounds[part + 1]), bounds[part + 1], finder,
                         matches);
        });
    }
    for (const auto& [row, text] : column.overrides)
        matches[row] = text && textfolding::findFolded(*text, needle) != std::string_view::npos;
    if (!parallel) {
        std::vector<RowIndex> rows;
        for (RowIndex row : order)
            if (matches[row]) rows.push_back(row);
        return rows;
    }
    // Picking the matches out of a large order costs a scan's worth when most rows match: each
    // thread picks from its part of the order, and the parts are joined in order.
    SearchWorkers& workers = SearchWorkers::shared();
    const size_t parts = workers.threads();
    std::vector<std::vector<RowIndex>> picked(parts);
    workers.run(parts, [&](size_t part) {
        const size_t first = order.size() * part / parts, end = order.size() * (part + 1) / parts;
        for (size_t i = first; i < end; ++i)
            if (matches[order[i]]) picked[part].push_back(order[i]);
    });
    size_t total = 0;
    for (const auto& rows : picked)
        total += rows.size();
    std::vector<RowIndex> rows;
    rows.reserve(total);
    for (const auto& part : picked)
        rows.insert(rows.end(), part.begin(), part.end());
    return rows;
}

std::string_view NSManagedObjectContextFoldedText(NSManagedObjectContext& context,
                                                  const QString& entity, const QString& attribute) {
    const auto description = context.managedObjectModel()->entityNamed(entity);
    if (!description) return {};
    const auto index = description->indexOfAttribute(attribute);
    if (!index) return {};
    const auto& columns = context.storage_->tableFor(*description).foldedColumns;
    const auto it = columns.find({*index, optionsKey({true, true})});
    return it == columns.end() ? std::string_view() : std::string_view(it->second.buffer);
}
