#pragma once
// Private to CoreData: the SQLite store, and a context's in-memory view of each entity's rows.
//
// A context keeps, per entity, a table of every row it knows (stored rows and its own
// insertions): the row's key, whether it is still live, its object once materialised, and the
// columns that fetches need without loading objects: the sort keys (dates) and, once a search
// asks for them, the folded texts. Changes made through objects are applied to these columns
// at once, so a fetch sees the context's pending changes; objects load their own values from
// the store only when first read (faulting).
#include "SQLite.h"
#include "TextFolding.h"

#include <CoreData/NSFetchedResultsController.h>

#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class NSSQLiteStore {
public:
    // Opens the store at path, creating the file and its folder when missing and the tables of
    // the model's entities. Leaves an existing file untouched when it cannot be used.
    static std::shared_ptr<NSSQLiteStore> open(const QString& path, const NSManagedObjectModel& model,
                                               std::shared_ptr<NSError>* error);
    const sqlite::Database& database() const { return db_; }
    const QString& path() const { return path_; }

private:
    sqlite::Database db_;
    QString path_;
};

using RowIndex = uint32_t;
inline constexpr double kAbsentDate = NAN;

// The folded texts of one string attribute. Texts read from the store sit in one buffer, each
// followed by a NUL; texts changed since then are kept aside, by row.
struct FoldedColumn {
    textfolding::Options options;
    std::string buffer;
    std::vector<size_t> segmentStart; // one more than there are segments
    std::vector<RowIndex> segmentRow;
    std::vector<uint8_t> overridden; // per row
    std::unordered_map<RowIndex, std::optional<std::string>> overrides;
};

// A sort order over the table's live rows, repaired lazily after rows change.
struct SortSpec {
    std::vector<std::pair<size_t, bool>> keys; // attribute index, ascending
    bool operator==(const SortSpec&) const = default;
};

struct OrderCache {
    SortSpec spec;
    std::vector<RowIndex> rows;
    std::vector<uint8_t> stale; // per row
    std::vector<RowIndex> staleRows;
};

struct EntityTable {
    std::shared_ptr<NSEntityDescription> entity;
    std::string sqlName;
    bool loaded = false;
    long long nextID = 1;
    std::vector<long long> ids;
    std::vector<uint8_t> live;
    std::vector<std::shared_ptr<NSManagedObject>> objects; // grows as rows are materialised
    std::unordered_map<long long, RowIndex> rowOfID; // built when first needed
    std::map<size_t, std::vector<double>> dateColumns;
    std::map<std::pair<size_t, int>, FoldedColumn> foldedColumns;
    std::vector<OrderCache> orders;

    size_t rowCount() const { return ids.size(); }
};

// Orders rows by a sort spec, ties by key, so that every order is total.
class RowComparator {
public:
    RowComparator(const EntityTable& table, const SortSpec& spec);
    bool operator()(RowIndex a, RowIndex b) const;

private:
    std::vector<std::pair<const double*, bool>> keys_;
    const long long* ids_;
};

// rows stays sorted: drops the rows flagged in `remove`, then merges in `add` (any order).
void mergeRows(std::vector<RowIndex>& rows, const std::vector<uint8_t>& remove, std::vector<RowIndex> add,
               const RowComparator& less);

// The rows changed since changes were last processed, each with the attributes that changed
// (bit i for attribute i; every bit for an insertion or deletion).
struct NSPendingChanges {
    struct Row {
        RowIndex row;
        uint64_t attributes;
    };
    std::map<EntityTable*, std::vector<Row>> rows;
    std::map<EntityTable*, std::vector<int32_t>> slot; // per table row: its place in rows, or -1
};

class NSContextStorage {
public:
    NSContextStorage(NSManagedObjectContext& owner, std::shared_ptr<NSSQLiteStore> store);
    ~NSContextStorage();

    EntityTable& tableFor(const NSEntityDescription& entity);
    // Reads the table's keys from the store when not yet done; `firstSortKey` names the date
    // attribute to read along with them.
    std::shared_ptr<NSError> ensureLoaded(EntityTable& table, std::optional<size_t> firstSortKey = std::nullopt);
    std::shared_ptr<NSError> ensureDateColumn(EntityTable& table, size_t attribute);
    std::shared_ptr<NSError> ensureFoldedColumn(EntityTable& table, size_t attribute, textfolding::Options options);

    // The live rows matching the request, in its order.
    std::optional<std::vector<RowIndex>> fetchRows(EntityTable& table, const NSFetchRequest& request,
                                                   std::shared_ptr<NSError>* error);
    SortSpec sortSpecFor(const EntityTable& table, const NSFetchRequest& request) const;
    bool rowMatches(EntityTable& table, RowIndex row, const NSPredicate* predicate);

    std::shared_ptr<NSManagedObject> objectForRow(EntityTable& table, RowIndex row);
    // Loads the values of the given rows' objects that are still faults, in one query.
    void fireFaults(EntityTable& table, const std::vector<RowIndex>& rows);

    std::shared_ptr<NSManagedObject> insertNewObject(const NSEntityDescription& entity);
    void objectDidChange(NSManagedObject& object, size_t attribute);
    void deleteObject(const std::shared_ptr<NSManagedObject>& object);
    bool save(std::shared_ptr<NSError>* error);
    void processPendingChanges();

    void registerController(NSFetchedResultsController* controller) { controllers_.push_back(controller); }
    void unregisterController(NSFetchedResultsController* controller) { std::erase(controllers_, controller); }

    std::vector<std::shared_ptr<NSManagedObject>> inserted;
    std::vector<std::shared_ptr<NSManagedObject>> updated;
    std::vector<std::shared_ptr<NSManagedObject>> deleted;

    // Counts what reads the store, so that tests can check that a fetch loads no bodies.
    struct Counters {
        size_t objectsLoaded = 0;
        size_t faultQueries = 0;
    } counters;

private:
    void rowChanged(EntityTable& table, RowIndex row, bool orderMayChange, uint64_t attributes);
    void scheduleProcessing();
    OrderCache& orderFor(EntityTable& table, const SortSpec& spec);
    void repair(EntityTable& table, OrderCache& order);
    void buildRowIndex(EntityTable& table);
    std::vector<uint8_t> matchingRows(EntityTable& table, const NSPredicate& predicate);
    std::shared_ptr<NSError> writeChanges();

    NSManagedObjectContext& owner_;
    std::shared_ptr<NSSQLiteStore> store_;
    std::map<const NSEntityDescription*, EntityTable> tables_;
    NSPendingChanges pending_;
    std::vector<NSFetchedResultsController*> controllers_;
    bool processingScheduled_ = false;
};

// Test seam: how many objects have loaded their values from the store since the context was made.
size_t NSManagedObjectContextLoadedObjectCount(NSManagedObjectContext& context);
