#include "NSFetchRequest.h"

#include <Foundation/Check.h>

#include "NSManagedObject.h"
#include "TextFolding.h"

#include <QRegularExpression>
#include <atomic>
#include <cassert>
#include <cstdlib>

NSPredicate::NSPredicate(Contains contains) : contains_(std::move(contains)) {}

std::shared_ptr<NSPredicate>
NSPredicate::predicateWithFormat(const NSString& format,
                                 const std::vector<NSPredicateArgument>& arguments) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s+CONTAINS(?:\[([cd]{1,2})\])?\s+%@\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(format);
    const NSString* text = arguments.size() == 1 ? std::get_if<NSString>(&arguments[0]) : nullptr;
    JOTTA_CHECK(match.hasMatch() && text,
                QStringLiteral("NSPredicate: unsupported format \"%1\" or arguments").arg(format));
    const QString options = match.captured(2).toLower();
    return std::make_shared<NSPredicate>(Contains{match.captured(1),
                                                  options.contains(QLatin1Char('c')),
                                                  options.contains(QLatin1Char('d')), *text});
}

namespace {
std::atomic<size_t> evaluations{0};
} // namespace

size_t NSPredicateEvaluationCount() {
    return evaluations.load(std::memory_order_relaxed);
}

bool NSPredicate::evaluateWithObject(const NSManagedObject& object) const {
    evaluations.fetch_add(1, std::memory_order_relaxed);
    const auto value = object.valueForKey(contains_.key);
    const auto* body = std::get_if<NSString>(&value);
    if (!body) return false;
    const textfolding::Options options{contains_.caseInsensitive, contains_.diacriticInsensitive};
    const std::string needle = textfolding::folded(contains_.text, options);
    if (needle.empty()) return false;
    return textfolding::findFolded(textfolding::folded(*body, options), needle) !=
           std::string_view::npos;
}

NSString NSPredicate::predicateFormat() const {
    QString options;
    if (contains_.caseInsensitive) options += QLatin1Char('c');
    if (contains_.diacriticInsensitive) options += QLatin1Char('d');
    QString quotedText = contains_.text;
    quotedText.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QStringLiteral("%1 CONTAINS%2 \"%3\"")
        .arg(contains_.key, options.isEmpty() ? QString() : QStringLiteral("[%1]").arg(options),
             quotedText);
}
