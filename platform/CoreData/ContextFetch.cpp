// A fetch: the live rows of a sort order that match the request's predicate.
#include "ContextStorage.h"

#include <Foundation/Check.h>

std::optional<std::vector<RowIndex>> NSContextStorage::fetchRows(EntityTable& table,
                                                                 const NSFetchRequest& request,
                                                                 std::shared_ptr<NSError>* error,
                                                                 bool* incomplete) {
    const SortOrder ordering = sortOrderFor(table, request);
    std::shared_ptr<NSError> failure = ensureLoaded(
        table, ordering.keys.empty() ? std::nullopt : std::optional(ordering.keys[0].first));
    for (size_t i = 0; !failure && i < ordering.keys.size(); ++i)
        failure = ensureDateColumn(table, ordering.keys[i].first);
    const NSPredicate* predicate = request.predicate().get();
    std::optional<size_t> searched;
    if (predicate) {
        searched = table.entity->indexOfAttribute(predicate->contains().key);
        JOTTA_CHECK(searched &&
                    table.entity->attributes()[*searched].attributeType ==
                        NSAttributeType::String &&
                    "CONTAINS needs a string attribute");
        if (!failure)
            failure = ensureFoldedColumn(
                table, *searched,
                {predicate->contains().caseInsensitive, predicate->contains().diacriticInsensitive},
                incomplete);
    }
    if (failure) {
        if (error) *error = failure;
        return std::nullopt;
    }
    const OrderCache& order = orderFor(table, ordering);
    if (!predicate) return order.rows;
    return matchingRows(table, *predicate, order.rows);
}

bool NSContextStorage::rowMatches(EntityTable& table, RowIndex row, const NSPredicate* predicate) {
    if (!table.live[row]) return false;
    if (!predicate) return true;
    return predicate->evaluateWithObject(*objectForRow(table, row));
}
