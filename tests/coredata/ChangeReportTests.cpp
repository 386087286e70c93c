#include "CoreDataTestModel.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// Three saved entries, newest first: top (3), middle (2), bottom (1); texts "apple pie",
// "banana", "apple tart".
class ChangeReports : public ::testing::Test {
protected:
    void SetUp() override {
        container_ = loadTestContainer();
        ASSERT_TRUE(container_);
        context_ = container_->viewContext();
        top_ = makeEntry(context_, QStringLiteral("apple pie"), 3);
        middle_ = makeEntry(context_, QStringLiteral("banana"), 2);
        bottom_ = makeEntry(context_, QStringLiteral("apple tart"), 1);
        ASSERT_TRUE(context_->save(nullptr));
        MainQueue::drain();
    }

    std::shared_ptr<NSFetchedResultsController>
    watch(std::optional<QString> search = std::nullopt) {
        auto controller =
            NSFetchedResultsController::initWithFetchRequest(entriesNewestFirst(search), context_);
        controller->setDelegate(log_);
        EXPECT_TRUE(controller->performFetch(nullptr));
        return controller;
    }

    std::shared_ptr<NSPersistentContainer> container_;
    std::shared_ptr<NSManagedObjectContext> context_;
    std::shared_ptr<Entry> top_, middle_, bottom_;
    std::shared_ptr<ReportLog> log_ = std::make_shared<ReportLog>();
};

struct Operation {
    const char* name;
    std::optional<QString> search;
    std::function<void(NSManagedObjectContext&, Entry& top, Entry& middle, Entry& bottom)> act;
    std::string expected;
};

class ChangeReportTable : public ChangeReports, public ::testing::WithParamInterface<Operation> {};

TEST_P(ChangeReportTable, ReportsTheBurstOnTheNextTurnOfTheMainQueue) {
    auto controller = watch(GetParam().search);
    GetParam().act(*context_, *top_, *middle_, *bottom_);
    EXPECT_EQ(log_->log, "") << "nothing is reported before the main queue turns";
    MainQueue::drain();
    EXPECT_EQ(log_->log, GetParam().expected);
}

auto newEntry = [](NSManagedObjectContext& context, const char* text, double changed) {
    makeEntry(retainSelf(&context), QString::fromUtf8(text), changed);
};
auto remove = [](NSManagedObjectContext& context, Entry& entry) {
    context.deleteObject(retainSelf(&entry));
};

INSTANTIATE_TEST_SUITE_P(
    Store, ChangeReportTable,
    ::testing::Values(
        Operation{"TextOfMiddle",
                  {},
                  [](auto&, Entry&, Entry& m, Entry&) { m.setText(QStringLiteral("cherry")); },
                  "[ U1 ]"},
        Operation{"BottomBecomesNewest",
                  {},
                  [](auto&, Entry&, Entry&, Entry& b) { b.setChanged(NSDate(4)); },
                  "[ M2>0 ]"},
        Operation{"MiddleBecomesNewest",
                  {},
                  [](auto&, Entry&, Entry& m, Entry&) {
                      m.setText(QStringLiteral("x"));
                      m.setChanged(NSDate(4));
                  },
                  "[ M1>0 ]"},
        Operation{"TopStaysNewest",
                  {},
                  [](auto&, Entry& t, Entry&, Entry&) { t.setChanged(NSDate(5)); },
                  "[ M0>0 ]"},
        Operation{"SameValueIsNoChange",
                  {},
                  [](auto&, Entry& t, Entry&, Entry&) { t.setChanged(NSDate(3)); },
                  ""},
        Operation{"InsertNewest",
                  {},
                  [](auto& c, Entry&, Entry&, Entry&) { newEntry(c, "", 9); },
                  "[ I0 ]"},
        Operation{"InsertOldest",
                  {},
                  [](auto& c, Entry&, Entry&, Entry&) { newEntry(c, "", 0); },
                  "[ I3 ]"},
        Operation{
            "DeleteMiddle", {}, [](auto& c, Entry&, Entry& m, Entry&) { remove(c, m); }, "[ D1 ]"},
        Operation{"DeleteTopAndBottomBecomesNewest",
                  {},
                  [](auto& c, Entry& t, Entry&, Entry& b) {
                      remove(c, t);
                      b.setChanged(NSDate(4));
                  },
                  "[ D0 M2>0 ]"},
        Operation{"InsertAndMoveInOneBurst",
                  {},
                  [](auto& c, Entry&, Entry&, Entry& b) {
                      newEntry(c, "", 9);
                      b.setChanged(NSDate(2.5));
                  },
                  "[ I0 M2>2 ]"},
        Operation{"DeleteAll",
                  {},
                  [](auto& c, Entry& t, Entry& m, Entry& b) {
                      remove(c, b);
                      remove(c, t);
                      remove(c, m);
                  },
                  "[ S-0 D0 D1 D2 ]"},
        Operation{
            "StartsMatching", QStringLiteral("APPLE"),
            [](auto&, Entry&, Entry& m, Entry&) { m.setText(QStringLiteral("Äpple crumble")); },
            "[ I1 ]"},
        Operation{"StopsMatching", QStringLiteral("apple"),
                  [](auto&, Entry& t, Entry&, Entry&) { t.setText(QStringLiteral("cherry")); },
                  "[ D0 ]"},
        Operation{"ChangeOutsideTheResults", QStringLiteral("apple"),
                  [](auto&, Entry&, Entry& m, Entry&) { m.setChanged(NSDate(9)); }, ""},
        Operation{"MatchingEntryBecomesNewest", QStringLiteral("apple"),
                  [](auto&, Entry&, Entry&, Entry& b) { b.setChanged(NSDate(9)); }, "[ M1>0 ]"},
        Operation{"NoneMatchThenOneDoes", QStringLiteral("cherry"),
                  [](auto&, Entry&, Entry& m, Entry&) { m.setText(QStringLiteral("cherry")); },
                  "[ S+0 I0 ]"},
        Operation{"LastMatchLeaves", QStringLiteral("banana"),
                  [](auto& c, Entry&, Entry& m, Entry&) { remove(c, m); }, "[ S-0 D0 ]"}),
    [](const auto& info) { return std::string(info.param.name); });

// A key typed in a long note changes only its date: whether it matches the search cannot
// change, and its text is not read again to find out.
TEST_F(ChangeReports, ADateChangeDoesNotReadTheSearchedTextAgain) {
    auto controller = watch(QStringLiteral("apple"));
    const size_t before = NSPredicateEvaluationCount();
    bottom_->setChanged(NSDate(9));
    middle_->setChanged(NSDate(8));
    MainQueue::drain();
    EXPECT_EQ(NSPredicateEvaluationCount(), before);
    EXPECT_EQ(log_->log, "[ M1>0 ]") << "the match moved, the other stayed out";

    top_->setText(QStringLiteral("cherry"));
    top_->setChanged(NSDate(10));
    MainQueue::drain();
    EXPECT_EQ(NSPredicateEvaluationCount(), before + 1);
    EXPECT_EQ(log_->log, "[ M1>0 ][ D1 ]");
}

TEST_F(ChangeReports, DeletedEntriesLeaveTheResultsBeforeTheSave) {
    auto controller = watch();
    context_->deleteObject(middle_);
    MainQueue::drain();
    EXPECT_TRUE(context_->hasChanges());
    EXPECT_EQ(controller->fetchedObjects()->size(), 2u);
    EXPECT_EQ(controller->indexPathForObject(middle_), std::nullopt);
    EXPECT_EQ(controller->indexPathForObject(bottom_), NSIndexPath::indexPathForRowInSection(1, 0));
    EXPECT_EQ(controller->objectAtIndexPath({0, 1}), bottom_);
}

TEST_F(ChangeReports, SaveReportsPendingChangesFirstAndOnlyOnce) {
    auto controller = watch();
    top_->setText(QStringLiteral("changed"));
    ASSERT_TRUE(context_->save(nullptr));
    EXPECT_EQ(log_->log, "[ U0 ]");
    MainQueue::drain();
    EXPECT_EQ(log_->log, "[ U0 ]");
}

TEST_F(ChangeReports, FirstEntryOfAnEmptyStoreInsertsTheSection) {
    for (const auto& entry : {top_, middle_, bottom_})
        context_->deleteObject(entry);
    ASSERT_TRUE(context_->save(nullptr));
    auto controller = watch();
    EXPECT_TRUE(controller->sections()->empty());
    auto entry = makeEntry(context_, QString(), 7);
    MainQueue::drain();
    EXPECT_EQ(log_->log, "[ S+0 I0 ]");
    EXPECT_EQ(log_->objects, std::vector<std::shared_ptr<Entry>>{entry});
}

// Whatever a burst holds, replaying its reports on the old results with the platform's rules
// (deletes and old paths before, inserts and new paths after) gives the new results.
TEST_F(ChangeReports, ReplayedBurstsGiveTheNewResults) {
    std::mt19937 random(7);
    std::vector<std::shared_ptr<Entry>> all{top_, middle_, bottom_};
    for (int i = 0; i < 7; ++i)
        all.push_back(makeEntry(context_, QStringLiteral("apple %1").arg(i), 10 + i));
    ASSERT_TRUE(context_->save(nullptr));
    MainQueue::drain();

    for (const std::optional<QString>& search :
         {std::optional<QString>(), std::optional(QStringLiteral("apple"))}) {
        auto controller = watch(search);
        for (int burst = 0; burst < 40; ++burst) {
            const auto entries = [&] {
                std::vector<std::shared_ptr<Entry>> list;
                const auto objects = controller->fetchedObjects().value();
                for (const auto& object : objects)
                    list.push_back(objc_cast<Entry>(object));
                return list;
            };
            const auto before = entries();
            log_->reports.clear();

            const int changes = 1 + static_cast<int>(random() % 4);
            for (int c = 0; c < changes; ++c) {
                auto& entry = all[random() % all.size()];
                switch (random() % 5) {
                case 0:
                    entry->setChanged(NSDate(static_cast<double>(random() % 30)));
                    break;
                case 1:
                    entry->setText(random() % 2 ? QStringLiteral("apple") : QStringLiteral("pear"));
                    break;
                case 2:
                    context_->deleteObject(entry);
                    entry = makeEntry(context_, QStringLiteral("apple new"),
                                      static_cast<double>(random() % 30));
                    break;
                default:
                    entry->setText(QStringLiteral("APPLE %1").arg(random()));
                    break;
                }
            }
            MainQueue::drain();

            std::vector<std::shared_ptr<Entry>> replay = before;
            std::vector<std::pair<long, std::shared_ptr<Entry>>> arriving;
            std::vector<long> leaving;
            for (const auto& report : log_->reports) {
                switch (report.type) {
                case NSFetchedResultsChangeType::Delete:
                    leaving.push_back(report.indexPath->row);
                    break;
                case NSFetchedResultsChangeType::Insert:
                    arriving.emplace_back(report.newIndexPath->row, report.object);
                    break;
                case NSFetchedResultsChangeType::Move:
                    EXPECT_EQ(before[static_cast<size_t>(report.indexPath->row)], report.object);
                    leaving.push_back(report.indexPath->row);
                    arriving.emplace_back(report.newIndexPath->row, report.object);
                    break;
                case NSFetchedResultsChangeType::Update:
                    EXPECT_EQ(before[static_cast<size_t>(report.indexPath->row)], report.object);
                    break;
                }
            }
            std::sort(leaving.rbegin(), leaving.rend());
            for (long row : leaving)
                replay.erase(replay.begin() + row);
            std::sort(arriving.begin(), arriving.end());
            for (const auto& [row, object] : arriving)
                replay.insert(replay.begin() + row, object);

            const auto after = entries();
            ASSERT_EQ(replay, after) << "burst " << burst;
            for (size_t row = 0; row < after.size(); ++row)
                ASSERT_EQ(controller->indexPathForObject(after[row]),
                          NSIndexPath::indexPathForRowInSection(static_cast<long>(row), 0));
        }
        ASSERT_TRUE(context_->save(nullptr));
        MainQueue::drain();
    }
}

} // namespace
