#include "Note.h"

namespace {
const NSString bodyKey = QStringLiteral("body");
const NSString createdKey = QStringLiteral("created");
const NSString modifiedKey = QStringLiteral("modified");
} // namespace

std::optional<NSString> Note::body() const {
    return stringValueForKey(bodyKey);
}
void Note::setBody(const std::optional<NSString>& body) {
    setStringValueForKey(body, bodyKey);
}
std::optional<NSDate> Note::created() const {
    return dateValueForKey(createdKey);
}
void Note::setCreated(const std::optional<NSDate>& date) {
    setDateValueForKey(date, createdKey);
}
std::optional<NSDate> Note::modified() const {
    return dateValueForKey(modifiedKey);
}
void Note::setModified(const std::optional<NSDate>& date) {
    setDateValueForKey(date, modifiedKey);
}

NSString Note::noteTitle() const {
    const std::optional<NSString> text = body();
    if (!text) return QStringLiteral("");
    // left() of a negative length is the whole text; section() would split all of a long body.
    return text->left(text->indexOf(QLatin1Char('\n')));
}

std::shared_ptr<NSFetchRequest> Note::fetchRequest() {
    return NSFetchRequest::initWithEntityName(QStringLiteral("Note"));
}
