#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/TessaronObjectStore.h"
#include "tessaron/core/TessaronObjectStoreDelegate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tessaron {
namespace {

// Refuses the first object it hears of, so the root's first creation fails part-way.
class RefusingDelegate : public TessaronObjectStoreDelegate {
public:
    void onObjectAdded(TessaronObject*) override {
        if (!refused) {
            refused = true;
            throw std::runtime_error("refused");
        }
    }
    void onObjectRemoved(TessaronObject*) override { ++removals; }

    bool refused = false;
    int removals = 0;
};

// A fresh process: the first creation of the root throws.
TEST(TessaronSDKCreationRetry, AFailedFirstCreationLeavesNothingBehindAndTheNextCallTriesAgain) {
    auto& store = TessaronObjectStore::getInstance();
    RefusingDelegate delegate;
    store.addDelegate(&delegate);

    EXPECT_THROW(TessaronSDK::getInstance(), std::runtime_error);
    EXPECT_TRUE(store.getAllObjects().empty());
    EXPECT_EQ(delegate.removals, 1);

    TessaronSDK& root = TessaronSDK::getInstance();
    EXPECT_EQ(store.getAllObjects(), std::vector<TessaronObject*>{&root});
    EXPECT_EQ(&TessaronSDK::getInstance(), &root);
    store.removeDelegate(&delegate);
}

} // namespace
} // namespace tessaron
