#pragma once
// Review requests. This desktop has no application store: a request is counted and shows
// nothing.
class SKStoreReviewController {
public:
    static void requestReview();

    // For tests: how many requests this process has made.
    static int requestCount();
    static void resetRequestCount();
};
