// Searches over folded texts: each string column folded once (in the background for a whole
// store), changes kept aside by row, and a scan over the text split between threads.
#include "ContextStorage.h"

#include <Dispatch/Dispatch.h>

#include <QDebug>
#include <algorithm>
#include <cstring>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int optionsKey(textfolding::Options options) {
    return (options.caseInsensitive ? 1 : 0) | (options.diacriticInsensitive ? 2 : 0);
}

// Finds a needle in folded text. Sixteen positions are tested at once for the needle's first
// and last bytes, and only those candidates are compared in full; memmem's per-call set-up
// would dominate when most texts match early.
class Finder {
public:
    explicit Finder(std::string_view needle) : needle_(needle) {}

    const char* find(const char* first, const char* last) const {
        const size_t n = static_cast<size_t>(last - first);
        const size_t k = needle_.size();
        if (k == 1) return static_cast<const char*>(memchr(first, needle_[0], n));
        if (n < k) return nullptr;
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i head = _mm_set1_epi8(needle_[0]);
        const __m128i tail = _mm_set1_epi8(needle_[k - 1]);
        for (; i + k - 1 + 16 <= n; i += 16) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
            const __m128i tails =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i + k - 1));
            auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(heads, head), _mm_cmpeq_epi8(tails, tail))));
            while (mask) {
                const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
                if (std::memcmp(first + at + 1, needle_.data() + 1, k - 2) == 0) return first + at;
                mask &= mask - 1;
            }
        }
#endif
        const void* hit = memmem(first + i, n - i, needle_.data(), k);
        return static_cast<const char*>(hit);
    }

    size_t size() const {
        return needle_.size();
    }

private:
    std::string_view needle_;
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
        if (at + needle.size() > segmentEnd) {
            from = at + 1;
            continue;
        }
        const RowIndex row = column.segmentRow[segment];
        if (row != kNoRow && !column.overridden[row]) matches[row] = 1;
        from = starts[segment + 1];
    }
}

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

std::vector<uint8_t> NSContextStorage::matchingRows(EntityTable& table,
                                                    const NSPredicate& predicate) {
    const auto& contains = predicate.contains();
    const size_t attribute = *table.entity->indexOfAttribute(contains.key);
    const textfolding::Options options{contains.caseInsensitive, contains.diacriticInsensitive};
    std::vector<uint8_t> matches(table.rowCount(), 0);
    const std::string needle = textfolding::folded(contains.text, options);
    if (needle.empty()) return matches;
    const FoldedColumn& column = table.foldedColumns.at({attribute, optionsKey(options)});

    const size_t segments = column.segmentRow.size();
    const Finder finder(needle);
    if (column.buffer.size() < kParallelTextBytes || segments < 2) {
        scanSegments(column, 0, segments, finder, matches);
    } else {
        // Two threads, each over half of the text; they mark different rows.
        const size_t half = static_cast<size_t>(std::upper_bound(column.segmentStart.begin(),
                                                                 column.segmentStart.end(),
                                                                 column.buffer.size() / 2) -
                                                column.segmentStart.begin());
        const size_t split = std::min(half, segments);
        std::thread second([&] { scanSegments(column, split, segments, finder, matches); });
        scanSegments(column, 0, split, finder, matches);
        second.join();
    }
    for (const auto& [row, text] : column.overrides)
        matches[row] = text && text->find(needle) != std::string::npos;
    return matches;
}
