// The heap side of instances: one 8-byte binding per object, given back on release, and no object
// left behind when the binding cannot be allocated. The global nothrow allocation functions are
// replaced here so that the test can count blocks and refuse one.
#include "korvel/registration.h"
#include "korvel_fixture.h"

#include <cstdlib>
#include <new>

namespace {

// Counts the nothrow allocations made while a test is watching, and can turn one of them into a
// failure. The replaced operators and the tests share one global record: the nothrow operator new
// writes to it, both operator deletes compare against it, and the fixture resets it before each
// test. A test switches watching on just around the creation call, because the record keeps only
// the last block.
struct HeapWatch {
    bool watching = false;
    bool refuse_next = false;
    int blocks_allocated = 0;
    std::size_t last_size = 0;
    void* last_block = nullptr;
    bool last_block_freed = false;
};
HeapWatch heap_watch;

} // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (heap_watch.watching) {
        if (heap_watch.refuse_next) {
            // The refusal is spent on one request and is not counted as a block, so the next
            // request is served again.
            heap_watch.refuse_next = false;
            return nullptr;
        }
        ++heap_watch.blocks_allocated;
        heap_watch.last_size = size;
        // malloc(0) may return null, which the caller would take for a failed allocation, so at
        // least one byte is asked for.
        heap_watch.last_block = std::malloc(size == 0 ? 1 : size);
        heap_watch.last_block_freed = false;
        return heap_watch.last_block;
    }
    return std::malloc(size == 0 ? 1 : size);
}

namespace {

void release_block(void* block) {
    // This does not depend on watching, since the tests stop watching before they free. The null
    // test matters because last_block is also null when no block is tracked.
    if (block != nullptr && block == heap_watch.last_block) {
        heap_watch.last_block_freed = true;
        heap_watch.last_block = nullptr;
    }
    std::free(block);
}

} // namespace

void operator delete(void* block) noexcept {
    release_block(block);
}

void operator delete(void* block, std::size_t) noexcept {
    release_block(block);
}

// Replaced as well so that blocks from ordinary new come from malloc, matching the std::free in
// release_block.
void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

namespace {

class InstanceHeapTest : public EnteredKorvelTest {
  protected:
    void SetUp() override {
        EnteredKorvelTest::SetUp();
        extension.initialize(te::LEVEL_SCENE);
        // Reset after initialization, so each test starts with zero counts and no refusal left
        // over from an earlier test.
        heap_watch = HeapWatch{};
    }
    void TearDown() override {
        heap_watch.watching = false;
        extension.deinitialize(te::LEVEL_SCENE);
        te::EngineTest::TearDown();
    }
};

TEST_F(InstanceHeapTest, CreatingAndReleasingAnObjectTakesOneEightByteBlockAndGivesItBack) {
    heap_watch.watching = true;
    te::Instance instance = extension.create_instance(KORVEL_CLASS);
    heap_watch.watching = false;
    ASSERT_NE(instance.object, nullptr);
    EXPECT_EQ(heap_watch.blocks_allocated, 1);
    EXPECT_EQ(heap_watch.last_size, 8u);
    EXPECT_EQ(heap_watch.last_block, instance.binding);
    extension.free_instance(instance);
    EXPECT_TRUE(heap_watch.last_block_freed);
}

TEST_F(InstanceHeapTest, ABindingThatCannotBeAllocatedGivesNoObjectAndLeavesNothing) {
    heap_watch.watching = true;
    heap_watch.refuse_next = true;
    EXPECT_EQ(vehicle_visual_create_instance(nullptr, 1), nullptr);
    heap_watch.watching = false;
    // Zero constructions means the binding is requested before the engine object, so a refusal
    // leaves no object to undo.
    EXPECT_EQ(te::object_constructions(), 0) << "no engine object may be left without a binding";
    EXPECT_EQ(te::count_calls("object_set_instance"), 0u);
    EXPECT_EQ(te::live_objects(), 0u);
    EXPECT_EQ(te::live_string_names(), 0u);
}

} // namespace
