#pragma once
// Private to CoreData: the SQLite store, and a context's in-memory view of each entity's rows.
//
// A context keeps, per entity, a table of every row it knows (stored rows and its own
// insertions): the row's key, whether it is still live, its object once materialised, and the
// columns that fetches need without loading objects: the sort keys (dates) and the folded
// texts that searches scan. Changes made through objects are applied to these columns at once,
// so a fetch sees the context's pending changes; objects load their own values from the store
// only when first read (faulting).
#include "SQLite.h"
#include "TextFolding.h"

#include <CoreData/NSFetchedResultsController.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

class NSSQLiteStore {
public:
    // Opens the store at path, creating the file and its folder when missing and the tables of
    // the model's entities. Leaves an existing file untouched when it cannot be used.
    static std::shared_ptr<NSSQLiteStore>
    open(const QString& path, const NSManagedObjectModel& model, std::shared_ptr<NSError>* error);
    const sqlite::Database& database() const { return db_; }
    // A second connection to the same file, for saves written on another thread: reads on the
    // first go on meanwhile, from the last committed state. Used by one thread at a time.
    const sqlite::Database& writerDatabase() const { return writer_; }
    const QString& path() const { return path_; }
    // Moves everything from the write-ahead log into the file and closes the connection, so
    // that the file alone holds every row; later use of the store fails with errors.
    void close();

    // Whether the path still names the file the connection has open, by device and inode: a
    // file removed or replaced under an open database goes on taking writes nobody will see.
    enum class FileState { Open, Missing, Replaced };
    FileState fileState() const;
    // Copies the database as the connection sees it into a new file at `path` (which must not
    // exist yet) and goes on with that file. When the copy fails, the store keeps the file it
    // had.
    std::shared_ptr<NSError> moveTo(const QString& path);

private:
    // Sets up the connection to path_ for writing (journal, durability) and notes the file's
    // identity.
    std::shared_ptr<NSError> configure();

    // A file by device and inode; none when nothing is at the path.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    static std::optional<FileIdentity> identityAt(const QString& path);

    sqlite::Database db_;
    // Opened beside db_, so that it has the same file open even when the path changes hands.
    sqlite::Database writer_;
    QString path_;
    // The database file, its log and its shared memory as the connection opened them. SQLite
    // leaves the log and shared memory behind when the database file has moved: only this tells
    // them from another program's.
    std::optional<FileIdentity> file_, log_, sharedMemory_;
};

using RowIndex = uint32_t;
inline constexpr double kAbsentDate = NAN;
// Below this many bytes of text (some 15,000 texts) folding and searching run on the calling
// thread only: starting and joining a second thread costs more than it saves.
inline constexpr size_t kParallelTextBytes = 8 << 20;
// The row of a stored text whose key the context does not know (written by another program).
inline constexpr RowIndex kNoRow = UINT32_MAX;

// Per-row columns grow lazily as rows are added.
template <class T> void growTo(std::vector<T>& v, size_t size, T value = T()) {
    if (v.size() < size) v.resize(size, value);
}

// A date attribute's value as a sort key column holds it.
inline double dateOrAbsent(const NSAttributeValue& value) {
    if (const auto* date = std::get_if<NSDate>(&value)) return date->timeIntervalSince1970();
    return kAbsentDate;
}

// The folded texts of one string column as one snapshot of the store holds them: each text
// followed by a NUL, by key.
struct FoldedSnapshot {
    std::vector<long long> ids; // per segment
    std::string buffer;
    std::vector<size_t> segmentStart; // one more than there are segments
};

// Reads the column's texts in one statement (so from one snapshot) and folds them on the
// calling thread and at most one more. The names are the entity's and the attribute's, quoted
// here. `snapshotBegun` runs once the snapshot is fixed; a
// `cancelled` flag that turns true makes it stop early with an error.
std::shared_ptr<NSError> readFoldedSnapshot(const sqlite::Database& db, const QString& table,
                                            const QString& column, textfolding::Options options,
                                            FoldedSnapshot& out,
                                            const std::atomic<bool>* cancelled = nullptr,
                                            const std::function<void()>& snapshotBegun = {});

// The row of each of `keys` among a table's `ids` (kNoRow for a key not there). Keys are mostly
// dense, so this is an array lookup rather than hashing.
std::vector<RowIndex> rowsOfKeys(const std::vector<long long>& ids,
                                 const std::vector<long long>& keys);

// The folded texts of one string attribute. Texts read from the store sit in one buffer, each
// followed by a NUL; texts changed since then are kept aside, by row. While its texts are
// still being folded in the background (backgroundJob), the column already collects the
// changes, so that what the snapshot missed is covered once the texts arrive.
struct FoldedColumn {
    textfolding::Options options;
    std::string buffer;
    std::vector<size_t> segmentStart; // one more than there are segments
    std::vector<RowIndex> segmentRow;
    std::vector<RowIndex> rowSegment; // per row read before the buffer: its segment, or kNoRow
    std::vector<uint8_t> overridden;  // per row
    std::unordered_map<RowIndex, std::optional<std::string>> overrides;
    // Texts too long to fold between two keys, folding on another thread, by row: they replace
    // the row's override when done, and a search waits for them (takeFoldsAside).
    struct FoldAside {
        QString text;
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::optional<std::string> result; // none when the fold failed (memory ran out)
    };
    std::unordered_map<RowIndex, std::shared_ptr<FoldAside>> foldingAside;
    std::optional<size_t> backgroundJob;
    // The last search's needle and which segments of the buffer contain it; a needle that
    // contains it reads only those. Whatever replaces the buffer drops it.
    struct Search {
        std::string needle;
        std::vector<uint64_t> hits; // a bit per segment
    };
    std::optional<Search> lastSearch;
};

// A text of this many characters or more is folded for search on another thread, and a save
// that writes this many characters of text writes them on another thread.
size_t largeTextLength();
// Test seam: the length above, 0 for the default.
void setLargeTextLength(size_t characters);
// Puts the texts folded aside into the column's overrides: all of them, waiting for those not
// done yet, or with `wait` false only those done.
void takeFoldsAside(FoldedColumn& column, bool wait);

// Folds string columns on a thread of its own, over a read-only connection of its own, one job
// after another, while the main thread goes on with the store. `finished` runs on that thread
// once every job has its result, unless the work was stopped.
class BackgroundFolding {
public:
    struct Job {
        QString table;  // the entity's name
        QString column; // the attribute's name
        textfolding::Options options;
    };
    // Where the work stands, for tests that hold it at one point: ChunkHandedOver on the
    // reading thread once a chunk of texts folds on another thread, Folding on each thread
    // that folds.
    enum class Stage {
        BeforeSnapshot,
        SnapshotBegun,
        ChunkHandedOver,
        Folding,
        Finished,
        Stopping
    };
    using Hook = std::function<void(Stage)>;

    BackgroundFolding(QString path, std::vector<Job> jobs, std::function<void()> finished);
    // Stops the work and waits for the thread, which stops within a few thousand rows.
    ~BackgroundFolding();
    BackgroundFolding(const BackgroundFolding&) = delete;
    BackgroundFolding& operator=(const BackgroundFolding&) = delete;

    bool isDone(size_t job);
    // Waits for the job; moves its result into `out`, or gives its error.
    std::shared_ptr<NSError> take(size_t job, FoldedSnapshot& out);

    // Test seam: runs at every stage (Stopping on the thread that destroys the folding, the
    // others on the folding thread). Set it before a store is loaded, clear it after.
    static void setHook(Hook hook);
    // A list's search in a table of fewer rows than this waits for the folding (a short wait
    // that keeps small stores' results whole at once); in a larger table it does not.
    static size_t waitedRowLimit();
    // Test seam: the limit above, 0 for the default.
    static void setWaitedRowLimit(size_t rows);

private:
    struct Result {
        std::shared_ptr<NSError> error;
        FoldedSnapshot snapshot;
    };
    void run();

    QString path_;
    std::vector<Job> jobs_;
    std::function<void()> finished_;
    // Made before the thread starts: when memory has run out, making it may fail as well.
    std::shared_ptr<NSError> failedError_;
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::optional<Result>> results_;
    std::thread thread_;
};

// A sort order over the table's live rows, repaired lazily after rows change.
struct SortOrder {
    std::vector<std::pair<size_t, bool>> keys; // attribute index, ascending
    bool operator==(const SortOrder&) const = default;
};

struct OrderCache {
    SortOrder ordering;
    std::vector<RowIndex> rows;
    std::vector<uint8_t> stale; // per row
    std::vector<RowIndex> staleRows;
};

// The objects made so far, by row. Rows are held in blocks made when a row in them first gets its
// object: the object of the last of a million rows costs one block, not a pointer written for
// every row before it.
class RowObjects {
public:
    size_t size() const { return size_; }
    void growTo(size_t count) {
        if (count <= size_) return;
        size_ = count;
        blocks_.resize((count + blockRows - 1) / blockRows);
    }
    std::shared_ptr<NSManagedObject>& operator[](size_t row) {
        auto& block = blocks_[row / blockRows];
        if (!block) block = std::make_unique<Block>();
        return (*block)[row % blockRows];
    }
    size_t blocksMade() const {
        return size_t(std::count_if(blocks_.begin(), blocks_.end(),
                                    [](const auto& block) { return bool(block); }));
    }
    template <class F> void forEachMade(F&& f) {
        for (auto& block : blocks_)
            if (block)
                for (auto& object : *block)
                    if (object) f(object);
    }

private:
    static constexpr size_t blockRows = 4096;
    using Block = std::array<std::shared_ptr<NSManagedObject>, blockRows>;
    std::vector<std::unique_ptr<Block>> blocks_;
    size_t size_ = 0;
};

struct EntityTable {
    std::shared_ptr<NSEntityDescription> entity;
    std::string sqlName;
    bool loaded = false;
    long long nextID = 1;
    std::vector<long long> ids;
    std::vector<uint8_t> live;
    RowObjects objects;                              // grows as rows are materialised
    std::unordered_map<long long, RowIndex> rowOfID; // built when first needed
    std::map<size_t, std::vector<double>> dateColumns;
    std::map<std::pair<size_t, int>, FoldedColumn> foldedColumns;
    std::vector<OrderCache> orders;

    size_t rowCount() const { return ids.size(); }
};

// Orders rows by a sort order, ties by key, so that every order is total.
class RowComparator {
public:
    RowComparator(const EntityTable& table, const SortOrder& ordering);
    bool operator()(RowIndex a, RowIndex b) const;

private:
    std::vector<std::pair<const double*, bool>> keys_;
    const long long* ids_;
};

// rows stays sorted: drops the rows flagged in `remove`, then merges in `add` (any order).
void mergeRows(std::vector<RowIndex>& rows, const std::vector<uint8_t>& remove,
               std::vector<RowIndex> add, const RowComparator& less);

// One save's changes as the objects held them when it began, so that they can be written on
// another thread while the objects change further: the writing reads only this.
struct SaveBatch {
    enum class Kind { Insert, Update, Delete };
    struct Change {
        Kind kind;
        const NSEntityDescription* entity;
        uint64_t attributes; // an update's columns (bit i for attribute i)
        std::vector<NSAttributeValue> values;
        long long rowID;
        bool unreadable; // its stored values could not be read: never written over
    };
    std::vector<Change> changes;
    // Each change's object, read and released on the main thread only.
    std::vector<std::shared_ptr<NSManagedObject>> objects;
    size_t textLength = 0; // characters of text written
};

// How writing a batch ended: committed but for the refused changes, or failed as a whole.
struct SaveOutcome {
    std::shared_ptr<NSError> error;        // the failure of the whole save, if any
    std::shared_ptr<NSError> firstRefusal; // the first change the store refused, if any
    std::vector<uint8_t> refused;          // per change
    std::vector<std::pair<size_t, long long>> assignedIDs; // per inserted change, once committed
};

// Test seam: runs on the thread that writes a save in the background, once its transaction has
// written a row.
void setBackgroundSaveHook(std::function<void()> hook);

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
    std::shared_ptr<NSError> ensureLoaded(EntityTable& table,
                                          std::optional<size_t> firstSortKey = std::nullopt);
    std::shared_ptr<NSError> ensureDateColumn(EntityTable& table, size_t attribute);
    std::shared_ptr<NSError> ensureFoldedColumn(EntityTable& table, size_t attribute,
                                                textfolding::Options options,
                                                bool* incomplete = nullptr);
    // Starts folding every string attribute of every entity, as searches that ignore case and
    // diacritics need it, in the background; each column is installed on the main queue when
    // ready, or by the first search that needs it, which waits for it (a list's search in a large
    // table does not wait: see fetchRows).
    void beginBackgroundFolding();
    // Installs the background columns of tables already read: those that are ready, or with
    // `wait` all of them once done; then lets the controllers whose results lacked them fetch
    // again.
    void installBackgroundFolding(bool wait = false);

    // The live rows matching the request, in its order. With `incomplete`, a search in a large
    // table does not wait for texts still folding in the background: it matches only the rows
    // the context changed, and sets *incomplete.
    std::optional<std::vector<RowIndex>> fetchRows(EntityTable& table,
                                                   const NSFetchRequest& request,
                                                   std::shared_ptr<NSError>* error,
                                                   bool* incomplete = nullptr);
    SortOrder sortOrderFor(const EntityTable& table, const NSFetchRequest& request) const;
    bool rowMatches(EntityTable& table, RowIndex row, const NSPredicate* predicate);

    std::shared_ptr<NSManagedObject> objectForRow(EntityTable& table, RowIndex row);
    // Loads the values of the given rows' objects that are still faults, in one query.
    // A row that cannot be read (a damaged record) is marked unreadable and shows no values.
    void fireFaults(EntityTable& table, const std::vector<RowIndex>& rows);

    std::shared_ptr<NSManagedObject> insertNewObject(const NSEntityDescription& entity);
    void objectDidChange(NSManagedObject& object, size_t attribute);
    void deleteObject(const std::shared_ptr<NSManagedObject>& object);
    bool save(std::shared_ptr<NSError>* error);
    using SaveCompletion = std::function<void(std::shared_ptr<NSError>)>;
    void saveInBackground(SaveCompletion completion);
    // Waits for the save being written in the background, if any, and brings the objects up to
    // date with it; then starts the save asked for meanwhile, when `startWanted`.
    void finishBackgroundSave(bool startWanted = true);
    void closeStore();
    void processPendingChanges();

    void registerController(NSFetchedResultsController* controller) {
        controllers_.push_back(controller);
    }
    void unregisterController(NSFetchedResultsController* controller) {
        std::erase(controllers_, controller);
    }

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
    OrderCache& orderFor(EntityTable& table, const SortOrder& ordering);
    void repair(EntityTable& table, OrderCache& order);
    void buildRowIndex(EntityTable& table);
    // The rows of `order` whose text matches the predicate, in that order.
    std::vector<RowIndex> matchingRows(EntityTable& table, const NSPredicate& predicate,
                                       const std::vector<RowIndex>& order);
    std::shared_ptr<NSError> installBackgroundColumn(EntityTable& table, FoldedColumn& column,
                                                     size_t attribute);
    void fillFoldedColumn(EntityTable& table, FoldedColumn& column, FoldedSnapshot snapshot);
    void overrideUnsavedObjects(EntityTable& table, size_t attribute, FoldedColumn& column);
    // Folds the row's new text on another thread; takeFoldsAside puts it in place.
    void foldAside(FoldedColumn& column, RowIndex row, const NSString& text);
    // takeFoldsAside for every column.
    void settleFoldsAside(bool wait);
    // Posts the notice that a save begins and takes its changes; none when nothing changed.
    std::optional<SaveBatch> beginSave();
    // Brings the objects up to date with a written batch: what was written and not changed since
    // is saved; everything else stays pending. The save's error, if any.
    std::shared_ptr<NSError> finishSave(const SaveBatch& batch, const SaveOutcome& outcome);
    // Reads the rows' values in one query; the error that stopped it, if any.
    std::shared_ptr<NSError> readFaults(EntityTable& table, const std::vector<RowIndex>& rows);
    std::shared_ptr<NSError> saveError(const NSError& cause) const;
    // Gives the object's row a new key, keeping the table's indexes and orders.
    void setRowID(NSManagedObject& object, long long id);

    NSManagedObjectContext& owner_;
    std::shared_ptr<NSSQLiteStore> store_;
    std::map<const NSEntityDescription*, EntityTable> tables_;
    NSPendingChanges pending_;
    std::vector<NSFetchedResultsController*> controllers_;
    bool processingScheduled_ = false;
    std::unique_ptr<BackgroundFolding> folding_;
    // Room for the rows a search picks, kept from one search to the next: fresh memory at every
    // keystroke would be faulted in page by page.
    std::vector<RowIndex> pickedRows_;
    // The save being written on another thread, and the saves asked for meanwhile.
    struct BackgroundSave {
        SaveBatch batch;
        SaveOutcome outcome; // set by the thread before it ends
        std::thread thread;
        std::vector<SaveCompletion> completions;
        uint64_t number = 0;
    };
    std::unique_ptr<BackgroundSave> writing_;
    uint64_t backgroundSaves_ = 0;
    std::vector<SaveCompletion> wanted_;
};

// Test seam: how many objects have loaded their values from the store since the context was made.
size_t NSManagedObjectContextLoadedObjectCount(NSManagedObjectContext& context);
// Test and benchmark seam: waits for the save being written in the background, if any, and
// finishes it now (its completion runs before this returns).
void NSManagedObjectContextFinishSaving(NSManagedObjectContext& context);
// Test and benchmark seam: waits for the background folding of the tables already read and
// installs it now.
void NSManagedObjectContextFinishFolding(NSManagedObjectContext& context);
// Benchmark seam: the folded texts of an entity's string attribute (case and diacritics
// ignored) as searches scan them; empty before they are folded.
std::string_view NSManagedObjectContextFoldedText(NSManagedObjectContext& context,
                                                  const QString& entity, const QString& attribute);
