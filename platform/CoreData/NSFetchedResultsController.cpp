#include "NSFetchedResultsController.h"

#include <Foundation/Check.h>

#include "ContextStorage.h"

#include <QDebug>
#include <algorithm>

class NSFetchedResultsController::Results {
public:
    // The one section as it is when asked for; it outlives the controller safely.
    class Section : public NSFetchedResultsSectionInfo {
    public:
        explicit Section(NSUInteger count) : count_(count) {}
        NSString name() const override { return QString(); }
        NSUInteger numberOfObjects() const override { return count_; }

    private:
        NSUInteger count_;
    };

    std::shared_ptr<NSFetchedResultsSectionInfo> section() const {
        return std::make_shared<Section>(rows.size());
    }

    // The row's place in the results, or -1. The index is built when first asked for after
    // the rows changed: a search keystroke's results are often replaced before anything looks
    // a row up.
    int32_t positionOf(RowIndex row) {
        if (!placed) {
            position.assign(table->rowCount(), -1);
            for (size_t i = 0; i < rows.size(); ++i)
                position[rows[i]] = static_cast<int32_t>(i);
            placed = true;
        }
        return row < position.size() ? position[row] : -1;
    }
    void rowsChanged() { placed = false; }

    EntityTable* table = nullptr;
    bool fetched = false;
    // Fetched before the store's texts were folded: the search has still to see most rows.
    bool incomplete = false;
    std::vector<RowIndex> rows;
    std::vector<int32_t> position; // per row of the table: its place in rows, or -1
    bool placed = false;
};

namespace {

struct Report {
    NSFetchedResultsChangeType type;
    std::shared_ptr<NSManagedObject> object;
    std::optional<NSIndexPath> indexPath;
    std::optional<NSIndexPath> newIndexPath;
};

int reportRank(NSFetchedResultsChangeType type) {
    switch (type) {
    case NSFetchedResultsChangeType::Delete:
        return 0;
    case NSFetchedResultsChangeType::Insert:
        return 1;
    case NSFetchedResultsChangeType::Move:
        return 2;
    case NSFetchedResultsChangeType::Update:
        return 3;
    }
    return 4;
}

NSIndexPath pathAt(int32_t row) {
    return NSIndexPath::indexPathForRowInSection(row, 0);
}

} // namespace

NSFetchedResultsController::NSFetchedResultsController(
    std::shared_ptr<NSFetchRequest> request, std::shared_ptr<NSManagedObjectContext> context,
    NSString sectionNameKeyPath, NSString cacheName)
    : request_(std::move(request)), context_(std::move(context)),
      results_(std::make_unique<Results>()) {
    JOTTA_CHECK(request_ && context_ &&
                "a fetched-results controller needs a request and a context");
    JOTTA_CHECK(sectionNameKeyPath.isEmpty() && cacheName.isEmpty() &&
                "sections and caches are not supported");
    (void)sectionNameKeyPath;
    (void)cacheName;
}

std::shared_ptr<NSFetchedResultsController>
NSFetchedResultsController::initWithFetchRequest(std::shared_ptr<NSFetchRequest> request,
                                                 std::shared_ptr<NSManagedObjectContext> context,
                                                 NSString sectionNameKeyPath, NSString cacheName) {
    return std::make_shared<NSFetchedResultsController>(std::move(request), std::move(context),
                                                        std::move(sectionNameKeyPath),
                                                        std::move(cacheName));
}

NSFetchedResultsController::~NSFetchedResultsController() {
    if (results_->fetched) context_->storage_->unregisterController(this);
}

bool NSFetchedResultsController::performFetch(std::shared_ptr<NSError>* error) {
    NSContextStorage& storage = *context_->storage_;
    const auto entity = context_->managedObjectModel()->entityNamed(request_->entityName());
    JOTTA_CHECK(entity && "fetch of an entity that is not in the model");
    EntityTable& table = storage.tableFor(*entity);
    bool incomplete = false;
    auto rows = storage.fetchRows(table, *request_, error, &incomplete);
    if (!rows) return false;
    results_->incomplete = incomplete;
    results_->table = &table;
    results_->rows = std::move(*rows);
    results_->rowsChanged();
    if (!results_->fetched) storage.registerController(this);
    results_->fetched = true;
    return true;
}

std::optional<std::vector<std::shared_ptr<NSFetchedResultsSectionInfo>>>
NSFetchedResultsController::sections() const {
    if (!results_->fetched) return std::nullopt;
    if (results_->rows.empty()) return std::vector<std::shared_ptr<NSFetchedResultsSectionInfo>>{};
    return std::vector<std::shared_ptr<NSFetchedResultsSectionInfo>>{results_->section()};
}

std::optional<NSManagedObjectContext::ObjectList>
NSFetchedResultsController::fetchedObjects() const {
    if (!results_->fetched) return std::nullopt;
    NSManagedObjectContext::ObjectList objects;
    objects.reserve(results_->rows.size());
    for (RowIndex row : results_->rows)
        objects.push_back(context_->storage_->objectForRow(*results_->table, row));
    return objects;
}

std::shared_ptr<NSManagedObject>
NSFetchedResultsController::objectAtIndexPath(const NSIndexPath& indexPath) {
    const auto& rows = results_->rows;
    JOTTA_CHECK(results_->fetched && indexPath.section == 0 && indexPath.row >= 0 &&
                static_cast<size_t>(indexPath.row) < rows.size() &&
                "index path outside the results");
    const auto at = static_cast<size_t>(indexPath.row);
    NSContextStorage& storage = *context_->storage_;
    if (const size_t batch = request_->fetchBatchSize(); batch > 0) {
        const size_t start = at / batch * batch;
        const size_t end = std::min(rows.size(), start + batch);
        storage.fireFaults(*results_->table,
                           std::vector<RowIndex>(rows.begin() + static_cast<long>(start),
                                                 rows.begin() + static_cast<long>(end)));
    }
    return storage.objectForRow(*results_->table, rows[at]);
}

std::optional<NSIndexPath> NSFetchedResultsController::indexPathForObject(
    const std::shared_ptr<NSManagedObject>& object) const {
    if (!object || !results_->fetched || object->storage_ != context_->storage_.get() ||
        object->entity_ != results_->table->entity)
        return std::nullopt;
    const int32_t position = results_->positionOf(object->row_);
    if (position < 0) return std::nullopt;
    return pathAt(position);
}

void NSFetchedResultsController::processChanges(const NSPendingChanges& changes) {
    Results& results = *results_;
    const auto found = changes.rows.find(results.table);
    if (found == changes.rows.end()) return;
    EntityTable& table = *results.table;
    NSContextStorage& storage = *context_->storage_;
    const NSPredicate* predicate = request_->predicate().get();

    struct Change {
        RowIndex row;
        int32_t oldPosition;
        bool isIn;
        bool sortKeyChanged;
    };
    const SortOrder ordering = storage.sortOrderFor(table, *request_);
    uint64_t sortKeys = 0;
    for (const auto& key : ordering.keys)
        sortKeys |= uint64_t{1} << key.first;
    std::vector<Change> changed;
    std::vector<uint8_t> remove(table.rowCount(), 0);
    std::vector<RowIndex> add;
    // A change that leaves the attribute the predicate reads as it was cannot move the row in or
    // out: a key typed in a very long note changes its date, and reading its text again to see
    // whether it still matches would cost more than the key.
    uint64_t predicateKeys = ~uint64_t{0};
    if (predicate) {
        if (auto index = table.entity->indexOfAttribute(predicate->contains().key))
            predicateKeys = uint64_t{1} << *index;
    }
    for (const auto& [row, attributes] : found->second) {
        const int32_t oldPosition = results.positionOf(row);
        const bool isIn = (attributes & predicateKeys) || !predicate
                              ? storage.rowMatches(table, row, predicate)
                              : oldPosition >= 0 && table.live[row];
        const Change change{row, oldPosition, isIn, (attributes & sortKeys) != 0};
        if (change.oldPosition >= 0) remove[row] = 1;
        if (change.isIn) add.push_back(row);
        changed.push_back(change);
    }
    const size_t oldCount = results.rows.size();
    mergeRows(results.rows, remove, std::move(add), RowComparator(table, ordering));
    results.rowsChanged();

    std::vector<Report> reports;
    for (const Change& change : changed) {
        const int32_t newPosition = results.positionOf(change.row);
        if (change.oldPosition < 0 && newPosition < 0) continue;
        auto object = storage.objectForRow(table, change.row);
        if (newPosition < 0) {
            reports.push_back({NSFetchedResultsChangeType::Delete, object,
                               pathAt(change.oldPosition), std::nullopt});
        } else if (change.oldPosition < 0) {
            reports.push_back(
                {NSFetchedResultsChangeType::Insert, object, std::nullopt, pathAt(newPosition)});
        } else if (change.sortKeyChanged || change.oldPosition != newPosition) {
            // A new sort key is a move even when the row lands where it was.
            reports.push_back({NSFetchedResultsChangeType::Move, object, pathAt(change.oldPosition),
                               pathAt(newPosition)});
        } else {
            reports.push_back({NSFetchedResultsChangeType::Update, object,
                               pathAt(change.oldPosition), std::nullopt});
        }
    }
    auto delegate = delegate_.lock();
    if (!delegate || reports.empty()) return;
    std::stable_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) {
        if (reportRank(a.type) != reportRank(b.type))
            return reportRank(a.type) < reportRank(b.type);
        if (a.type == NSFetchedResultsChangeType::Insert) return a.newIndexPath < b.newIndexPath;
        return a.indexPath < b.indexPath;
    });

    // The delegate may release this controller while it is told.
    auto keepAlive = weak_from_this().lock();
    delegate->controllerWillChangeContent(*this);
    if (oldCount == 0 && !results.rows.empty())
        delegate->controllerDidChangeSectionAtIndexForChangeType(
            *this, results.section(), 0, NSFetchedResultsChangeType::Insert);
    if (oldCount > 0 && results.rows.empty())
        delegate->controllerDidChangeSectionAtIndexForChangeType(
            *this, results.section(), 0, NSFetchedResultsChangeType::Delete);
    for (const Report& report : reports)
        delegate->controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
            *this, report.object, report.indexPath, report.type, report.newIndexPath);
    delegate->controllerDidChangeContent(*this);
}

void NSFetchedResultsController::foldedTextsArrived() {
    Results& results = *results_;
    if (!results.fetched || !results.incomplete) return;
    NSContextStorage& storage = *context_->storage_;
    bool incomplete = false;
    std::shared_ptr<NSError> error;
    auto rows = storage.fetchRows(*results.table, *request_, &error, &incomplete);
    if (!rows) {
        qWarning() << "NSFetchedResultsController: cannot complete the search:"
                   << error->description();
        return;
    }
    results.incomplete = incomplete;
    if (*rows == results.rows) return;
    const size_t oldCount = results.rows.size();
    results.rows = std::move(*rows);
    results.rowsChanged();

    // The arriving rows fall anywhere in the order, possibly all of them: the section is
    // reported as replaced whole rather than row by row, which would make an object per row.
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto keepAlive = weak_from_this().lock();
    delegate->controllerWillChangeContent(*this);
    if (oldCount > 0)
        delegate->controllerDidChangeSectionAtIndexForChangeType(
            *this, std::make_shared<Results::Section>(oldCount), 0,
            NSFetchedResultsChangeType::Delete);
    if (!results.rows.empty())
        delegate->controllerDidChangeSectionAtIndexForChangeType(
            *this, results.section(), 0, NSFetchedResultsChangeType::Insert);
    delegate->controllerDidChangeContent(*this);
}
