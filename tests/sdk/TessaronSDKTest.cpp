/*
 * Checks the SDK root singleton: asking whether the SDK is initialized registers the root in the
 * object store, and getInstance returns one object whose ID, type and URI are all "tessaron", with
 * no parent. The version constants are read statically, and the root refuses a new objectID.
 */
#include "tessaron/sdk/TessaronSDK.h"

#include "tessaron/core/TessaronObjectStore.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

// The tests of this executable share one process: the first one meets a fresh process.
TEST(TessaronSDK, TheFirstStatusQueryCreatesTheRootInTheStore) {
    auto& store = TessaronObjectStore::getInstance();
    EXPECT_TRUE(store.getAllObjects().empty());
    EXPECT_FALSE(TessaronSDK::isInitialized());
    // The store was empty just before isInitialized(), so finding the root now shows that the
    // status query itself created and registered it. The pointer found must be the object
    // getInstance returns.
    const auto root = store.findObjectByID("tessaron");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, &TessaronSDK::getInstance());
}

TEST(TessaronSDK, TheRootIsOneObjectWhoseIDTypeAndURIAreTessaron) {
    TessaronSDK& first = TessaronSDK::getInstance();
    TessaronSDK& second = TessaronSDK::getInstance();
    EXPECT_EQ(&first, &second);
    // Two getInstance calls still leave exactly one object in the store, so the root is registered
    // only once.
    EXPECT_EQ(TessaronObjectStore::getInstance().getAllObjects().size(), 1u);
    EXPECT_EQ(first.getObjectID(), "tessaron");
    EXPECT_EQ(first.getObjectType(), "tessaron");
    EXPECT_EQ(first.getURI(), "tessaron");
    EXPECT_EQ(first.getParentObject(), nullptr);
}

TEST(TessaronSDK, ConstantsNeedNoRoot) {
    EXPECT_EQ(TessaronSDK::getVersionName(), "1.0.0");
    EXPECT_EQ(TessaronSDK::getBuildNumber(), 1u);
    EXPECT_EQ(TessaronSDK::getMaxNumberOfFrames(), 48000u);
}

TEST(TessaronSDK, TheRootCannotBeRenamed) {
    TessaronSDK& root = TessaronSDK::getInstance();
    // The root refuses a new objectID, and the store must still resolve the URI "tessaron" to the
    // same object afterwards.
    const auto renamed = root.setValue("objectID", TSAny("other"));
    ASSERT_TRUE(renamed.isError());
    EXPECT_EQ(renamed.error().message, "The root object's ID 'tessaron' cannot be changed.");
    EXPECT_EQ(TessaronObjectStore::getInstance().findObjectByURI("tessaron"), &root);
}

} // namespace
} // namespace tessaron
