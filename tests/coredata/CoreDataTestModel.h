#pragma once
// A small model of its own for the store's tests: entity "Entry" with a text and two dates.
#include "TestSupport.h"

#include <CoreData/CoreData.h>
#include <Foundation/NSBundle.h>

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

class Entry : public NSManagedObject {
public:
    std::optional<NSString> text() const { return stringValueForKey(QStringLiteral("text")); }
    void setText(std::optional<NSString> value) {
        setStringValueForKey(std::move(value), QStringLiteral("text"));
    }
    std::optional<NSDate> created() const { return dateValueForKey(QStringLiteral("created")); }
    void setCreated(std::optional<NSDate> value) {
        setDateValueForKey(value, QStringLiteral("created"));
    }
    std::optional<NSDate> changed() const { return dateValueForKey(QStringLiteral("changed")); }
    void setChanged(std::optional<NSDate> value) {
        setDateValueForKey(value, QStringLiteral("changed"));
    }
};

inline const QString kTestModelName = QStringLiteral("Entries");

inline void registerTestModel() {
    auto entry = NSEntityDescription::entityForClass<Entry>(
        QStringLiteral("Entry"), QStringLiteral("Entry"),
        {{QStringLiteral("text"), NSAttributeType::String},
         {QStringLiteral("created"), NSAttributeType::Date},
         {QStringLiteral("changed"), NSAttributeType::Date}});
    NSManagedObjectModel::registerModelNamed(
        kTestModelName, std::make_shared<NSManagedObjectModel>(std::vector{entry}));
}

inline QString testStorePath() {
    return NSBundle::mainBundle().dataDirectory() + "/" + kTestModelName + ".sqlite";
}

// Loads the test store at its default place; the error of the load, when there is one.
inline std::shared_ptr<NSPersistentContainer>
loadTestContainer(std::shared_ptr<NSError>* loadError = nullptr) {
    registerTestModel();
    auto container = NSPersistentContainer::initWithName(kTestModelName);
    std::shared_ptr<NSError> failure;
    int calls = 0;
    container->loadPersistentStoresWithCompletionHandler([&](auto, std::shared_ptr<NSError> error) {
        ++calls;
        failure = std::move(error);
    });
    EXPECT_EQ(calls, 1) << "the completion runs before the load returns";
    if (loadError) *loadError = failure;
    return failure ? nullptr : container;
}

inline std::shared_ptr<Entry> makeEntry(const std::shared_ptr<NSManagedObjectContext>& context,
                                        QString text, double changed) {
    auto entry = NSManagedObject::initWithContext<Entry>(context);
    entry->setText(std::move(text));
    entry->setCreated(NSDate(changed));
    entry->setChanged(NSDate(changed));
    return entry;
}

inline std::shared_ptr<NSFetchRequest>
entriesNewestFirst(std::optional<QString> search = std::nullopt) {
    auto request = NSFetchRequest::initWithEntityName(QStringLiteral("Entry"));
    request->setFetchBatchSize(20);
    request->setSortDescriptors(
        {NSSortDescriptor::initWithKeyAscending(QStringLiteral("changed"), false)});
    if (search)
        request->setPredicate(
            NSPredicate::predicateWithFormat(QStringLiteral("text CONTAINS[cd] %@"), {*search}));
    return request;
}

// A second connection to the store, as another program would have.
class OtherConnection {
public:
    OtherConnection() { sqlite3_open(testStorePath().toUtf8().constData(), &db_); }
    ~OtherConnection() { sqlite3_close(db_); }
    bool exec(const char* sql) {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    QString text(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
        QString result;
        if (sqlite3_step(statement) == SQLITE_ROW)
            result =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

// Writes each report as text: "S+0" section insert, "D1" delete of old row 1, "I0" insert at
// new row 0, "M2>0" move, "U1" update; a burst is "[ ... ]".
class ReportLog : public NSFetchedResultsControllerDelegate {
public:
    void controllerWillChangeContent(NSFetchedResultsController&) override { log += "["; }
    void controllerDidChangeSectionAtIndexForChangeType(
        NSFetchedResultsController&, std::shared_ptr<NSFetchedResultsSectionInfo>, NSUInteger index,
        NSFetchedResultsChangeType type) override {
        log += (type == NSFetchedResultsChangeType::Insert ? " S+" : " S-") + std::to_string(index);
    }
    void controllerDidChangeObjectAtIndexPathForChangeTypeNewIndexPath(
        NSFetchedResultsController&, id object, std::optional<NSIndexPath> indexPath,
        NSFetchedResultsChangeType type, std::optional<NSIndexPath> newIndexPath) override {
        objects.push_back(objc_cast<Entry>(object));
        switch (type) {
        case NSFetchedResultsChangeType::Insert:
            log += " I" + std::to_string(newIndexPath.value().row);
            break;
        case NSFetchedResultsChangeType::Delete:
            log += " D" + std::to_string(indexPath.value().row);
            break;
        case NSFetchedResultsChangeType::Move:
            log += " M" + std::to_string(indexPath.value().row) + ">" +
                   std::to_string(newIndexPath.value().row);
            break;
        case NSFetchedResultsChangeType::Update:
            log += " U" + std::to_string(indexPath.value().row);
            break;
        }
        reports.push_back({type, objc_cast<Entry>(object), indexPath, newIndexPath});
    }
    void controllerDidChangeContent(NSFetchedResultsController&) override { log += " ]"; }

    struct Report {
        NSFetchedResultsChangeType type;
        std::shared_ptr<Entry> object;
        std::optional<NSIndexPath> indexPath, newIndexPath;
    };
    std::string log;
    std::vector<std::shared_ptr<Entry>> objects;
    std::vector<Report> reports;
};
