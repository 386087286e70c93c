#pragma once
// What the code itself rules out is checked in every build type: a failed check prints where it
// failed and what, then aborts, so the fault is seen where it happens and never carried on.
// Conditions that can happen (input, files, services) are errors to return or show, not checks.
#include <QString>

[[noreturn]] void checkFailed(const char* file, int line, const char* condition,
                              const QString& detail = QString());

// JOTTA_CHECK(condition) or JOTTA_CHECK(condition, detail): detail is a QString for the report.
#define JOTTA_CHECK(condition, ...)                                                                \
    ((condition) ? void(0) : checkFailed(__FILE__, __LINE__, #condition __VA_OPT__(, ) __VA_ARGS__))
