// Batches of row and section changes, carried into Qt's model signals: after each batch, a
// mirror that follows only the model's signals must hold the data source's rows.
#include "WidgetTestSupport.h"

#include <UIKit/UITableViewAdapter.h>

#include <QAbstractItemModelTester>
#include <numeric>
#include <gtest/gtest.h>

namespace {

// Follows a flat model through its signals alone, starting from known row titles; inserted rows
// show as "+".
class RowMirror {
public:
    RowMirror(QAbstractItemModel* model, QStringList rows) : rows_(std::move(rows)) {
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context_, [this](const QModelIndex&, int first, int last) {
            rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context_, [this](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) rows_.insert(row, QStringLiteral("+"));
        });
        QObject::connect(model, &QAbstractItemModel::rowsMoved, &context_,
                         [this](const QModelIndex&, int from, int, const QModelIndex&, int destination) {
                             rows_.move(from, destination > from ? destination - 1 : destination);
                         });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context_, [this] { wasReset = true; });
    }
    QStringList rows_;
    bool wasReset = false;

private:
    QObject context_;
};

QStringList flatten(const std::vector<std::vector<QString>>& sections) {
    QStringList rows;
    for (const auto& section : sections)
        for (const auto& row : section) rows << row;
    return rows;
}

struct BatchCase {
    const char* name;
    std::vector<std::vector<QString>> before, after;
    UITableViewBatch batch;
};

NSIndexPath at(NSInteger section, NSInteger row) { return NSIndexPath::indexPathForRowInSection(row, section); }

const std::vector<std::vector<QString>> sixRows = {{"A", "B", "C", "D", "E", "F"}};

std::vector<BatchCase> batchCases() {
    return {
        {"delete a middle row", sixRows, {{"A", "B", "D", "E", "F"}}, {.deletedRows = {at(0, 2)}}},
        {"insert at the top", sixRows, {{"N", "A", "B", "C", "D", "E", "F"}}, {.insertedRows = {at(0, 0)}}},
        {"insert at the end", sixRows, {{"A", "B", "C", "D", "E", "F", "N"}}, {.insertedRows = {at(0, 6)}}},
        {"move down to the end", sixRows, {{"B", "C", "D", "E", "F", "A"}}, {.movedRows = {{at(0, 0), at(0, 5)}}}},
        {"move up to the top", sixRows, {{"F", "A", "B", "C", "D", "E"}}, {.movedRows = {{at(0, 5), at(0, 0)}}}},
        {"move one down", sixRows, {{"A", "B", "D", "C", "E", "F"}}, {.movedRows = {{at(0, 2), at(0, 3)}}}},
        {"move onto itself", sixRows, sixRows, {.movedRows = {{at(0, 3), at(0, 3)}}}},
        {"swap first and last", sixRows, {{"F", "B", "C", "D", "E", "A"}},
         {.movedRows = {{at(0, 0), at(0, 5)}, {at(0, 5), at(0, 0)}}}},
        {"delete, insert and move together", sixRows, {{"N", "A", "E", "C", "D", "F"}},
         {.deletedRows = {at(0, 1)}, .insertedRows = {at(0, 0)}, .movedRows = {{at(0, 4), at(0, 2)}}}},
        {"edited row moves to the top while another is inserted", sixRows, {{"D", "N", "A", "B", "C", "E", "F"}},
         {.insertedRows = {at(0, 1)}, .movedRows = {{at(0, 3), at(0, 0)}}}},
        {"delete every row", sixRows, {{}}, {.deletedRows = {at(0, 0), at(0, 1), at(0, 2), at(0, 3), at(0, 4), at(0, 5)}}},
        {"reverse by moves", {{"A", "B", "C", "D"}}, {{"D", "C", "B", "A"}},
         {.movedRows = {{at(0, 0), at(0, 3)}, {at(0, 1), at(0, 2)}, {at(0, 2), at(0, 1)}, {at(0, 3), at(0, 0)}}}},
        {"insert a section with rows", {{"A", "B"}, {"C"}}, {{"A", "B"}, {"X", "Y"}, {"C"}}, {.insertedSections = {1}}},
        {"delete a section with rows", {{"A", "B"}, {"C", "D"}, {"E"}}, {{"A", "B"}, {"E"}}, {.deletedSections = {1}}},
        {"delete a section and insert a row after it", {{"A"}, {"B", "C"}, {"D"}}, {{"A"}, {"D", "N"}},
         {.deletedSections = {1}, .insertedRows = {at(1, 1)}}},
        {"move a row into another section", {{"A", "B"}, {"C", "D"}}, {{"A"}, {"C", "B", "D"}},
         {.movedRows = {{at(0, 1), at(1, 1)}}}},
        {"move into an inserted section", {{"A", "B"}, {"C"}}, {{"A"}, {"N", "B"}, {"C"}},
         {.insertedSections = {1}, .movedRows = {{at(0, 1), at(1, 1)}}}},
        {"first rows into an empty table", {{}}, {{"A", "B"}}, {.insertedRows = {at(0, 0), at(0, 1)}}},
    };
}

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class TableBatch : public ::testing::TestWithParam<BatchCase> {};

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
    table->deleteRowsAtIndexPathsWithRowAnimation(c.batch.deletedRows, UITableViewRowAnimation::Fade);
    table->insertRowsAtIndexPathsWithRowAnimation(c.batch.insertedRows, UITableViewRowAnimation::Fade);
    for (const auto& [from, to] : c.batch.movedRows) table->moveRowAtIndexPathToIndexPath(from, to);
    ASSERT_EQ(model->rowCount(), flatten(c.before).size()) << "rows changed before the batch ended";
    table->endUpdates();

    const QStringList oldRows = flatten(c.before);
    QStringList expected;
    for (const auto& row : flatten(c.after)) expected << (oldRows.contains(row) ? row : QStringLiteral("+"));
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
        void moveRow(int, int destination, const Change& change) override { ++moves, lastDestination = destination, change(); }
        void insertRows(int, int, const Change& change) override { ++inserts, change(); }
    } count;
    std::vector<int> current;
    translateTableBatch(1000, target, current, count);
    EXPECT_EQ(current, target);
    EXPECT_EQ(count.moves, 1);
    EXPECT_EQ(count.lastDestination, 1000) << "Qt counts the destination before the row is taken out";
    EXPECT_EQ(count.removes + count.inserts, 0);
}

TEST(TableBatchTranslation, BatchThatDisagreesWithTheDataSourceReloads) {
    auto source = std::make_shared<StringsDataSource>();
    source->sections = {{"A", "B"}};
    auto table = makeTable(source);
    QAbstractItemModel* model = table->itemView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    RowMirror mirror(model, {"A", "B"});

    source->sections = {{"A", "B", "C"}};
    table->deleteRowsAtIndexPathsWithRowAnimation({at(0, 0)}, UITableViewRowAnimation::Fade); // says 1 row, has 3

    EXPECT_TRUE(mirror.wasReset);
    EXPECT_EQ(model->rowCount(), 3);
}

TEST(TableBatchTranslation, RejectsBatchesThatCannotHappen) {
    const std::vector<NSInteger> two = {2};
    EXPECT_FALSE(resolveTableBatch(two, {2}, {.deletedRows = {at(0, 2)}})) << "row out of range";
    EXPECT_FALSE(resolveTableBatch(two, {1}, {.deletedRows = {at(0, 0)}, .movedRows = {{at(0, 0), at(0, 0)}}}))
        << "moving a deleted row";
    EXPECT_FALSE(resolveTableBatch(two, {3}, {.insertedRows = {at(0, 1), at(0, 1)}})) << "two inserts in one place";
    EXPECT_FALSE(resolveTableBatch(two, {2}, {.deletedSections = {0}})) << "section count does not add up";
}

} // namespace
