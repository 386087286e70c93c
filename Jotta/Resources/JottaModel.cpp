#include "Resources.h"

#include "Helpers.h"

void registerJottaModel() {
    auto note = NSEntityDescription::entityForClass<Note>(
        QStringLiteral("Note"), QStringLiteral("Note"),
        {
            {QStringLiteral("body"), NSAttributeType::String, /*optional=*/true},
            {QStringLiteral("created"), NSAttributeType::Date, /*optional=*/true},
            {QStringLiteral("modified"), NSAttributeType::Date, /*optional=*/true},
        });
    NSManagedObjectModel::registerModelNamed(
        QStringLiteral("Jotta"), std::make_shared<NSManagedObjectModel>(
                                     std::vector<std::shared_ptr<NSEntityDescription>>{note}));
}
