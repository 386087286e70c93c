#pragma once
#include "NSObject.h"
#include <QString>
#include <map>

// An error with a domain, a code and user information given as text.
class NSError : public NSObject {
public:
    NSError(NSString domain, NSInteger code, std::map<NSString, NSString> userInfo = {})
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

    const NSString& domain() const { return domain_; }
    NSInteger code() const { return code_; }
    const std::map<NSString, NSString>& userInfo() const { return userInfo_; }
    NSString localizedDescription() const;
    NSString description() const override;
    // The user information dictionary in its text form: {key = value; ...}.
    NSString userInfoDescription() const;

private:
    NSString domain_;
    NSInteger code_;
    std::map<NSString, NSString> userInfo_;
};

inline const NSString NSLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
