// Batches of row and section changes, carried into Qt's model signals: after each batch, a
// mirror that follows only the model's signals must hold the data source's rows.
#include "WidgetTestSupport.h"

#include <UIKit/UITableViewAdapter.h>

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>
#include <numeric>

namespace {

// Follows a flat model through its signals alone, starting from known row titles; inserted rows
// show as "+".
class RowMirror {
public:
    RowMirror(QAbstractItemModel* model, QStringList rows) : rows_(std::move(rows)) {
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
                         });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context_,
                         [this](const QModelIndex&, int first, int last) {
                             for (int row = first; row <= last; ++row)
                                 rows_.insert(row, QStringLiteral("+"));
                         });
        QObject::connect(
            model, &QAbstractItemModel::rowsMoved, &context_,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int destination) {
                rows_.move(from, destination > from ? destination - 1 : destination);
            });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context_,
                         [this] { wasReset = true; });
    }
    QStringList rows_;
    bool wasReset = false;

private:
    QObject context_;
};

QStringList flatten(const std::vector<std::vector<QString>>& sections) {
    QStringList rows;
    for (const auto& section : sections)
        for (const auto& row : section)
            rows << row;
    return rows;
}

struct BatchCase {
    const char* name;
    std::vector<std::vector<QString>> before, after;
    UITableViewBatch batch;
};

const std::vector<std::vector<QString>> sixRows = {{"A", "B", "C", "D", "E", "F"}};

std::vector<BatchCase> batchCases() {
    return {
        {"delete a middle row", sixRows, {{"A", "B", "D", "E", "F"}}, {.deletedRows = {at(0, 2)}}},
        {"insert at the top",
         sixRows,
         {{"N", "A", "B", "C", "D", "E", "F"}},
         {.insertedRows = {at(0, 0)}}},
        {"insert at the end",
         sixRows,
         {{"A", "B", "C", "D", "E", "F", "N"}},
         {.insertedRows = {at(0, 6)}}},
        {"move down to the end",
         sixRows,
         {{"B", "C", "D", "E", "F", "A"}},
         {.movedRows = {{at(0, 0), at(0, 5)}}}},
        {"move up to the top",
         sixRows,
         {{"F", "A", "B", "C", "D", "E"}},
         {.movedRows = {{at(0, 5), at(0, 0)}}}},
        {"move one down",
         sixRows,
         {{"A", "B", "D", "C", "E", "F"}},
         {.movedRows = {{at(0, 2), at(0, 3)}}}},
        {"move onto itself", sixRows, sixRows, {.movedRows = {{at(0, 3), at(0, 3)}}}},
        {"swap first and last",
         sixRows,
         {{"F", "B", "C", "D", "E", "A"}},
         {.movedRows = {{at(0, 0), at(0, 5)}, {at(0, 5), at(0, 0)}}}},
        {"delete, insert and move together",
         sixRows,
         {{"N", "A", "E", "C", "D", "F"}},
         {.deletedRows = {at(0, 1)},
          .insertedRows = {at(0, 0)},
          .movedRows = {{at(0, 4), at(0, 2)}}}},
        {"edited row moves to the top while another is inserted",
         sixRows,
         {{"D", "N", "A", "B", "C", "E", "F"}},
         {.insertedRows = {at(0, 1)}, .movedRows = {{at(0, 3), at(0, 0)}}}},
        {"delete every row",
         sixRows,
         {{}},
         {.deletedRows = {at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(0, 4), at(0, 5)}}},
        {"reverse by moves",
         {{"A", "B", "C", "D"}},
         {{"D", "C", "B", "A"}},
         {.movedRows = {{at(0, 0), at(0, 3)},
                        {at(0, 1), at(0, 2)},
                        {at(0, 2), at(0, 1)},
                        {at(0, 3), at(0, 0)}}}},
        {"insert a section with rows",
         {{"A", "B"}, {"C"}},
         {{"A", "B"}, {"X", "Y"}, {"C"}},
         {.insertedSections = {1}}},
        {"delete a section with rows",
         {{"A", "B"}, {"C", "D"}, {"E"}},
         {{"A", "B"}, {"E"}},
         {.deletedSections = {1}}},
        {"delete a section and insert a row after it",
         {{"A"}, {"B", "C"}, {"D"}},
         {{"A"}, {"D", "N"}},
         {.deletedSections = {1}, .insertedRows = {at(1, 1)}}},
        {"move a row into another section",
         {{"A", "B"}, {"C", "D"}},
         {{"A"}, {"C", "B", "D"}},
         {.movedRows = {{at(0, 1), at(1, 1)}}}},
        {"move into an inserted section",
         {{"A", "B"}, {"C"}},
         {{"A"}, {"N", "B"}, {"C"}},
         {.insertedSections = {1}, .movedRows = {{at(0, 1), at(1, 1)}}}},
        {"first rows into an empty table",
         {{}},
         {{"A", "B"}},
         {.insertedRows = {at(0, 0), at(0, 1)}}},
        {"move up into the section above",
         {{"A", "B"}, {"C", "D"}},
         {{"D", "A", "B"}, {"C"}},
         {.movedRows = {{at(1, 1), at(0, 0)}}}},
        {"delete in one section, insert in another",
         {{"A", "B"}, {"C"}},
         {{"B"}, {"C", "N"}},
         {.deletedRows = {at(0, 0)}, .insertedRows = {at(1, 1)}}},
        {"delete two runs",
         sixRows,
         {{"A", "D", "F"}},
         {.deletedRows = {at(0, 4), at(0, 1), at(0, 2)}}},
        {"insert two runs",
         {{"A", "B"}},
         {{"N", "O", "A", "P", "B"}},
         {.insertedRows = {at(0, 3), at(0, 0), at(0, 1)}}},
        {"two moves crossing",
         sixRows,
         {{"A", "E", "C", "D", "B", "F"}},
         {.movedRows = {{at(0, 1), at(0, 4)}, {at(0, 4), at(0, 1)}}}},
        {"move next to an inserted row below a deleted one",
         sixRows,
         {{"B", "C", "N", "F", "D", "E"}},
         {.deletedRows = {at(0, 0)},
          .insertedRows = {at(0, 2)},
          .movedRows = {{at(0, 5), at(0, 3)}}}},
        {"more rows than a small batch",
         {{}},
         {{"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q"}},
         {.insertedRows = {at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(0, 4), at(0, 5), at(0, 6),
                           at(0, 7), at(0, 8), at(0, 9), at(0, 10), at(0, 11), at(0, 12), at(0, 13),
                           at(0, 14), at(0, 15), at(0, 16)}}},
    };
}

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

// The rows after the batch as signals alone can tell them: inserted rows show as "+".
QStringList expectedRows(const BatchCase& c) {
    const QStringList oldRows = flatten(c.before);
    QStringList expected;
    for (const auto& row : flatten(c.after))
        expected << (oldRows.contains(row) ? row : QStringLiteral("+"));
    return expected;
}

// Applies row signals to a list of titles, the way a view would follow them.
struct RowsFollowingSignals : TableRowSignals {
    explicit RowsFollowingSignals(QStringList start) : rows(std::move(start)) {}
    void removeRows(int first, int last, const Change& change) override {
        change();
        rows.erase(rows.begin() + first, rows.begin() + last + 1);
    }
    void moveRow(int from, int destination, const Change& change) override {
        ASSERT_NE(destination, from) << "a move onto itself is no move";
        ASSERT_NE(destination, from + 1) << "a move onto itself is no move";
        change();
        rows.move(from, destination > from ? destination - 1 : destination);
    }
    void insertRows(int first, int last, const Change& change) override {
        change();
        for (int row = first; row <= last; ++row)
            rows.insert(row, QStringLiteral("+"));
    }
    void rowChanged(int row) override { changed.push_back(row); }
    QStringList rows;
    std::vector<int> changed;
};

std::vector<NSInteger> countsOf(const std::vector<std::vector<QString>>& sections) {
    std::vector<NSInteger> counts;
    for (const auto& section : sections)
        counts.push_back(NSInteger(section.size()));
    return counts;
}

class TableBatch : public ::testing::TestWithParam<BatchCase> {};

// Both translations, each on its own: the general one for every batch, the one for small batches
// wherever it takes the batch (every batch of a few row changes without section changes).
TEST_P(TableBatch, GeneralAndSmallTranslationsReachTheSameRows) {
    const BatchCase& c = GetParam();
    const auto oldCounts = countsOf(c.before), newCounts = countsOf(c.after);
    const auto target = resolveTableBatch(oldCounts, newCounts, c.batch);
    ASSERT_TRUE(target);
    RowsFollowingSignals general(flatten(c.before));
    std::vector<int> current;
    translateTableBatch(int(flatten(c.before).size()), *target, current, general);
    EXPECT_EQ(general.rows, expectedRows(c));

    RowsFollowingSignals small(flatten(c.before));
    const size_t changes =
        c.batch.deletedRows.size() + c.batch.insertedRows.size() + c.batch.movedRows.size();
    const bool rowsOnly = c.batch.deletedSections.empty() && c.batch.insertedSections.empty();
    ASSERT_EQ(translateSmallTableBatch(oldCounts, newCounts, c.batch, small),
              rowsOnly && changes <= 16);
    if (rowsOnly && changes <= 16)
        EXPECT_EQ(small.rows, expectedRows(c));
    else
        EXPECT_EQ(small.rows, flatten(c.before)) << "a batch it does not take gets no signal";
}

TEST_P(TableBatch, ModelFollowsTheDataSource) {
    const BatchCase& c = GetParam();
    auto source = std::make_shared<StringsDataSource>();
    source->sections = c.before;
    auto table = makeTable(source);
    QAbstractItemModel* model = table->itemView()->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model->rowCount(), flatten(c.before).size());
    RowMirror mirror(model, flatten(c.before));

    table->beginUpdates();
    source->sections = c.after;
    table->deleteSectionsWithRowAnimation(c.batch.deletedSections, UITableViewRowAnimation::Fade);
    table->insertSectionsWithRowAnimation(c.batch.insertedSections, UITableViewRowAnimation::Fade);
    table->deleteRowsAtIndexPathsWithRowAnimation(c.batch.deletedRows,
                                                  UITableViewRowAnimation::Fade);
    table->insertRowsAtIndexPathsWithRowAnimation(c.batch.insertedRows,
                                                  UITableViewRowAnimation::Fade);
    for (const auto& [from, to] : c.batch.movedRows)
        table->moveRowAtIndexPathToIndexPath(from, to);
    ASSERT_EQ(model->rowCount(), flatten(c.before).size()) << "rows changed before the batch ended";
    table->endUpdates();

    const QStringList expected = expectedRows(c);
    EXPECT_FALSE(mirror.wasReset);
    EXPECT_EQ(mirror.rows_, expected);
    EXPECT_EQ(model->rowCount(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Batches, TableBatch, ::testing::ValuesIn(batchCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(TableBatchTranslation, MovingOneRowOfManyIsOneMoveSignal) {
    std::vector<int> target(1000);
    std::iota(target.begin(), target.end(), 1);
    target.back() = 0; // row 0 goes to the end
    struct Count : TableRowSignals {
        int moves = 0, removes = 0, inserts = 0;
        int lastDestination = -1;
        void removeRows(int, int, const Change& change) override { ++removes, change(); }
        void moveRow(int, int destination, const Change& change) override {
            ++moves, lastDestination = destination, change();
        }
        void insertRows(int, int, const Change& change) override { ++inserts, change(); }
    } count;
    std::vector<int> current;
    translateTableBatch(1000, target, current, count);
    EXPECT_EQ(current, target);
    EXPECT_EQ(count.moves, 1);
    EXPECT_EQ(count.lastDestination, 1000)
        << "Qt counts the destination before the row is taken out";
    EXPECT_EQ(count.removes + count.inserts, 0);
}

TEST(TableBatchTranslation, MovingOneRowOfManyToTheTopIsOneSignal) {
    std::vector<NSInteger> counts = {100000};
    struct Count : TableRowSignals {
        int moves = 0, others = 0, from = -1, destination = -1;
        std::vector<int> changed;
        void removeRows(int, int, const Change& change) override { ++others, change(); }
        void moveRow(int f, int d, const Change& change) override {
            ++moves, from = f, destination = d, change();
        }
        void insertRows(int, int, const Change& change) override { ++others, change(); }
        void rowChanged(int row) override { changed.push_back(row); }
    };
    Count up, down, onto;
    ASSERT_TRUE(
        translateSmallTableBatch(counts, counts, {.movedRows = {{at(0, 50000), at(0, 0)}}}, up));
    EXPECT_EQ(std::tie(up.moves, up.from, up.destination, up.others),
              std::make_tuple(1, 50000, 0, 0));
    ASSERT_TRUE(
        translateSmallTableBatch(counts, counts, {.movedRows = {{at(0, 10), at(0, 20)}}}, down));
    EXPECT_EQ(std::tie(down.moves, down.from, down.destination), std::make_tuple(1, 10, 21))
        << "Qt counts the destination before the row is taken out";
    ASSERT_TRUE(
        translateSmallTableBatch(counts, counts, {.movedRows = {{at(0, 7), at(0, 7)}}}, onto));
    EXPECT_EQ(onto.moves + onto.others, 0);
    EXPECT_EQ(onto.changed, std::vector<int>{7})
        << "a row moved onto itself still shows its new contents";
}

TEST(TableBatchTranslation, SmallTranslationDeclinesBatchesThatCannotHappen) {
    const std::vector<NSInteger> two = {2};
    RowsFollowingSignals rows({"A", "B"});
    EXPECT_FALSE(translateSmallTableBatch(two, {2}, {.deletedRows = {at(0, 2)}}, rows))
        << "row out of range";
    EXPECT_FALSE(translateSmallTableBatch(
        two, {1}, {.deletedRows = {at(0, 0)}, .movedRows = {{at(0, 0), at(0, 0)}}}, rows))
        << "moving a deleted row";
    EXPECT_FALSE(translateSmallTableBatch(two, {3}, {.insertedRows = {at(0, 1), at(0, 1)}}, rows))
        << "two inserts in one place";
    EXPECT_FALSE(translateSmallTableBatch(
        two, {3}, {.insertedRows = {at(0, 0)}, .movedRows = {{at(0, 1), at(0, 0)}}}, rows))
        << "a move onto an inserted row";
    EXPECT_FALSE(translateSmallTableBatch({1, 1}, {2, 1}, {.insertedRows = {at(1, 0)}}, rows))
        << "counts do not add up";
    EXPECT_EQ(rows.rows, (QStringList{"A", "B"}));
}

TEST(TableBatchTranslation, BatchThatDisagreesWithTheDataSourceReloads) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {{"A", "B"}};
    auto table = makeTable(source);
    QAbstractItemModel* model = table->itemView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    RowMirror mirror(model, {"A", "B"});

    source->sections = {{"A", "B", "C"}};
    table->deleteRowsAtIndexPathsWithRowAnimation(
        {at(0, 0)}, UITableViewRowAnimation::Fade); // says 1 row, has 3

    EXPECT_TRUE(mirror.wasReset);
    EXPECT_EQ(model->rowCount(), 3);
}

TEST(TableBatchTranslation, RejectsBatchesThatCannotHappen) {
    const std::vector<NSInteger> two = {2};
    EXPECT_FALSE(resolveTableBatch(two, {2}, {.deletedRows = {at(0, 2)}})) << "row out of range";
    EXPECT_FALSE(resolveTableBatch(
        two, {1}, {.deletedRows = {at(0, 0)}, .movedRows = {{at(0, 0), at(0, 0)}}}))
        << "moving a deleted row";
    EXPECT_FALSE(resolveTableBatch(two, {3}, {.insertedRows = {at(0, 1), at(0, 1)}}))
        << "two inserts in one place";
    EXPECT_FALSE(resolveTableBatch(two, {2}, {.deletedSections = {0}}))
        << "section count does not add up";
}

} // namespace
