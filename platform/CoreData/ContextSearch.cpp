// Searches over folded texts: each string column folded once (in the background for a whole
// store), changes kept aside by row, and a scan over the text split between threads kept for it.
#include "ContextStorage.h"

#include <Dispatch/Dispatch.h>

#include <QDebug>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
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
// most, then UTF-8's continuation and lead bytes, digits and punctuation least.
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
// the needle's first and last byte and its rarest byte between them, and only those candidates
// are compared in full. Neighbouring bytes come in common pairs ("th", "he"), so the two ends
// and a rare middle byte leave far fewer candidates than the two rarest bytes would; a needle
// of up to three bytes needs no comparison at all. memmem's per-call set-up would dominate when
// most texts match early.
class Finder {
public:
    explicit Finder(std::string_view needle)
        : needle_(needle), last_(needle.empty() ? 0 : needle.size() - 1),
          touchesFlags_(textfolding::touchesFlags(needle)) {
        middle_ = needle.size() > 2 ? 1 : 0;
        for (size_t i = 2; i + 1 < needle.size(); ++i)
            if (commonness(byte(i)) < commonness(byte(middle_))) middle_ = i;
    }

    const char* find(const char* first, const char* last) const {
        const size_t n = static_cast<size_t>(last - first);
        const size_t k = needle_.size();
        if (n < k) return nullptr;
#if defined(__x86_64__)
        // Also for one byte: a call to memchr per text costs more than the text's first blocks
        // when most texts hold the byte early.
        size_t i = 0;
        if (const char* hit = hasAvx2() ? findWide(first, n, i) : findNarrow(first, n, i))
            return hit;
        // Less than a block is left: byte by byte, without memmem's set-up.
        for (; i + k <= n; ++i)
            if (first[i] == needle_[0] &&
                std::memcmp(first + i + 1, needle_.data() + 1, k - 1) == 0)
                return first + i;
        return nullptr;
#else
        if (k == 1) return static_cast<const char*>(memchr(first, needle_[0], n));
        return static_cast<const char*>(memmem(first, n, needle_.data(), k));
#endif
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

    // A candidate whose first, last and middle byte are the needle's: whether the rest is too.
    bool restMatches(const char* at) const {
        return needle_.size() <= 3 || std::memcmp(at + 1, needle_.data() + 1, last_ - 1) == 0;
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
        const __m256i head = _mm256_set1_epi8(needle_[0]);
        const __m256i tail = _mm256_set1_epi8(needle_[last_]);
        const __m256i middle = _mm256_set1_epi8(needle_[middle_]);
        for (; i + last_ + 32 <= n; i += 32) {
            const char* at = first + i;
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + last_));
            const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + middle_));
            auto mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(x, head), _mm256_cmpeq_epi8(y, tail)),
                _mm256_cmpeq_epi8(z, middle))));
            while (mask) {
                const char* candidate = at + __builtin_ctz(mask);
                if (restMatches(candidate)) return candidate;
                mask &= mask - 1;
            }
        }
        return nullptr;
    }

    const char* findNarrow(const char* first, size_t n, size_t& i) const {
        const __m128i head = _mm_set1_epi8(needle_[0]);
        const __m128i tail = _mm_set1_epi8(needle_[last_]);
        const __m128i middle = _mm_set1_epi8(needle_[middle_]);
        for (; i + last_ + 16 <= n; i += 16) {
            const char* at = first + i;
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last_));
            const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + middle_));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(x, head), _mm_cmpeq_epi8(y, tail)),
                              _mm_cmpeq_epi8(z, middle))));
            while (mask) {
                const char* candidate = at + __builtin_ctz(mask);
                if (restMatches(candidate)) return candidate;
                mask &= mask - 1;
            }
        }
        return nullptr;
    }
#endif

    std::string_view needle_;
    size_t last_;       // the position of the needle's last byte
    size_t middle_ = 0; // the position of its rarest byte between the first and the last
    bool touchesFlags_;
};

// One bit per segment: a million texts' marks fit in a processor's own cache, where the
// pick's lookups in list order land.
bool testBit(const uint64_t* bits, size_t i) {
    return (bits[i / 64] >> (i % 64)) & 1;
}

// The first segment in [from, end) whose bit is `value`; end when there is none.
size_t nextBit(const uint64_t* bits, size_t from, size_t end, bool value) {
    while (from < end) {
        uint64_t word = value ? bits[from / 64] : ~bits[from / 64];
        word &= ~uint64_t{0} << (from % 64);
        if (word) return std::min(end, from / 64 * 64 + static_cast<size_t>(__builtin_ctzll(word)));
        from = from / 64 * 64 + 64;
    }
    return end;
}

// How far ahead, in texts, a scan that jumps from text to text asks for the next one.
constexpr size_t kPrefetchTexts = 16;

// Marks in `hits` the segments in [firstSegment, endSegment) whose folded text contains the
// needle. The marks are written in the order of the buffer, so no per-hit lookup leaves the
// stream; the parts that threads scan begin at a multiple of 64 segments, so that no two
// threads write the same word.
void scanRange(const FoldedColumn& column, size_t firstSegment, size_t endSegment,
               const Finder& needle, uint64_t* hits) {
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
        hits[segment / 64] |= uint64_t{1} << (segment % 64);
        from = starts[segment + 1];
        // When most texts match early, the reads jump from text to text, a pattern the
        // processor does not fetch ahead for by itself: each would wait for memory.
        __builtin_prefetch(base + starts[std::min(segment + kPrefetchTexts, endSegment)]);
    }
}

// How many segments in [from, end) have their bit set.
size_t countBits(const uint64_t* bits, size_t from, size_t end) {
    size_t count = 0;
    while (from < end) {
        const size_t stop = std::min(end, from / 64 * 64 + 64);
        uint64_t word = bits[from / 64] >> (from % 64);
        if (stop - from < 64) word &= (uint64_t{1} << (stop - from)) - 1;
        count += static_cast<size_t>(__builtin_popcountll(word));
        from = stop;
    }
    return count;
}

// As scanRange, but with `candidates` (the marks of a search whose needle this one contains)
// only the segments marked there are read: each run of them in one go. Where nearly every
// segment is marked, the range is read whole, which streams best and finds the same.
void scanSegments(const FoldedColumn& column, size_t firstSegment, size_t endSegment,
                  const Finder& needle, uint64_t* hits, const uint64_t* candidates) {
    if (!candidates ||
        countBits(candidates, firstSegment, endSegment) * 4 > (endSegment - firstSegment) * 3)
        return scanRange(column, firstSegment, endSegment, needle, hits);
    for (size_t segment = firstSegment; segment < endSegment;) {
        const size_t run = nextBit(candidates, segment, endSegment, true);
        segment = nextBit(candidates, run, endSegment, false);
        scanRange(column, run, segment, needle, hits);
    }
}

// Whether every text that contains `needle` contains `previous` as well, so that a search for
// it need only read the texts the previous search found. Not when the previous needle begins or
// ends with half a flag: a text may hold it only inside whole flags, which the new needle may
// take whole.
bool narrows(std::string_view previous, std::string_view needle) {
    return !previous.empty() && needle.size() > previous.size() &&
           needle.find(previous) != std::string_view::npos && !textfolding::touchesFlags(previous);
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
    column.rowSegment.assign(table.rowCount(), kNoRow);
    for (size_t segment = 0; segment < column.segmentRow.size(); ++segment)
        if (const RowIndex row = column.segmentRow[segment]; row != kNoRow)
            column.rowSegment[row] = static_cast<RowIndex>(segment);
    column.lastSearch.reset();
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
    std::string needle = textfolding::folded(contains.text, options);
    if (needle.empty()) return {};
    FoldedColumn& column = table.foldedColumns.at({attribute, optionsKey(options)});
    // A long text typed into still folds elsewhere: the search sees it as it is now.
    takeFoldsAside(column, /*wait=*/true);

    // Marks per segment of the buffer: which stored texts contain the needle. They depend on
    // the buffer alone (the context's changes are matched below), so they stay valid across
    // changes until the buffer is replaced.
    const size_t segments = column.segmentRow.size();
    const size_t words = (segments + 63) / 64;
    const uint64_t* candidates = column.lastSearch && narrows(column.lastSearch->needle, needle) &&
                                         column.lastSearch->hits.size() == words
                                     ? column.lastSearch->hits.data()
                                     : nullptr;
    std::vector<uint64_t> hits(words, 0);
    const Finder finder(needle);
    const bool parallel = column.buffer.size() >= kParallelTextBytes && segments >= 2;
    SearchWorkers* workers = parallel ? &SearchWorkers::shared() : nullptr;
    if (!parallel) {
        scanSegments(column, 0, segments, finder, hits.data(), candidates);
    } else {
        // Parts of equal text, a few per thread, so that a thread the machine holds up leaves
        // its later parts to the others; they mark different words of segments.
        const size_t parts = std::min(segments, workers->threads() * 4);
        std::vector<size_t> bounds(parts + 1, segments);
        bounds[0] = 0;
        for (size_t part = 1; part < parts; ++part)
            bounds[part] =
                std::min(segments,
                         static_cast<size_t>(std::upper_bound(column.segmentStart.begin(),
                                                              column.segmentStart.end(),
                                                              column.buffer.size() / parts * part) -
                                             column.segmentStart.begin())) /
                64 * 64;
        workers->run(parts, [&](size_t part) {
            scanSegments(column, std::min(bounds[part], bounds[part + 1]), bounds[part + 1], finder,
                         hits.data(), candidates);
        });
    }

    // Picks the matching rows out of the order: a row the context changed by its own text, any
    // other by its segment's mark. The order is close to the table's rows, so the row-indexed
    // lookups stream; each part writes its picks from the place of its first row on, without
    // a branch on the match.
    growTo(pickedRows_, order.size());
    RowIndex* const picked = pickedRows_.data();
    const auto pick = [&](size_t first, size_t end) {
        RowIndex* out = picked + first;
        const size_t overriddenRows = column.overridden.size();
        const size_t segmentRows = column.rowSegment.size();
        for (size_t i = first; i < end; ++i) {
            const RowIndex row = order[i];
            bool match;
            if (row < overriddenRows && column.overridden[row]) {
                const auto it = column.overrides.find(row);
                match = it != column.overrides.end() && it->second &&
                        textfolding::findFolded(*it->second, needle) != std::string_view::npos;
            } else {
                const RowIndex segment = row < segmentRows ? column.rowSegment[row] : kNoRow;
                match = segment != kNoRow && testBit(hits.data(), segment);
            }
            *out = row;
            out += match;
        }
        return static_cast<size_t>(out - (picked + first));
    };
    std::vector<RowIndex> rows;
    if (!parallel) {
        rows.assign(picked, picked + pick(0, order.size()));
    } else {
        // Picking from a large order costs a scan's worth when most rows match: each thread
        // picks from its part of the order, and the parts are joined in order.
        const size_t parts = workers->threads();
        std::vector<size_t> counts(parts);
        const auto bound = [&](size_t part) { return order.size() * part / parts; };
        workers->run(parts,
                     [&](size_t part) { counts[part] = pick(bound(part), bound(part + 1)); });
        size_t total = 0;
        for (size_t count : counts)
            total += count;
        rows.reserve(total);
        for (size_t part = 0; part < parts; ++part)
            rows.insert(rows.end(), picked + bound(part), picked + bound(part) + counts[part]);
    }
    column.lastSearch = FoldedColumn::Search{std::move(needle), std::move(hits)};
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
