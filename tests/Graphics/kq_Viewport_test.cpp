// Viewports: priority order, look-up by index, clip distances, field of
// view and aspect.
#include <gtest/gtest.h>

#include <vector>

#include "kq_Display.h"
#include "kq_Lump.h"
#include "kq_Memory.h"
#include "kq_Viewport.h"

namespace {

// Each test starts with an empty viewport list and a pixel aspect of 1, and must end with as many
// live bytes as SetUp measured. TearDown destroys whatever is still linked from kqgViewports, so a
// test may leave listed viewports behind, but has to destroy a lump it created itself.
class ViewportTest : public ::testing::Test {
protected:
  void SetUp() override {
    MemInit(NULL);
    kq_Viewport_InitList();
    saved_pixel_aspect_ = kqgDisplay_state.pixel_aspect;
    kqgDisplay_state.pixel_aspect = 1.0f;
    // Taken last, so that anything the set-up above allocates belongs to the baseline and is not
    // counted as a leak.
    MemGetStats(&start_);
  }
  // The loop takes the head each time, so it ends only because kq_Viewport_Destroy unlinks what it
  // is given. The bytes are compared after the loop and before MemShutdown.
  void TearDown() override {
    while (kqgViewports != NULL) kq_Viewport_Destroy(kqgViewports);
    kqMemStats now;
    MemGetStats(&now);
    EXPECT_EQ(start_.live_bytes, now.live_bytes);
    kqgDisplay_state.pixel_aspect = saved_pixel_aspect_;
    MemShutdown();
  }

  static kqViewport* Make(int priority) {
    return kq_Viewport_Create(priority, NULL, NULL, 0, 0, 640, 480);
  }

  // Copies the links from head to tail, so that one comparison checks both the order and the
  // length.
  static std::vector<kqViewport*> List() {
    std::vector<kqViewport*> list;
    for (kqViewport* v = kqgViewports; v != NULL; v = v->next) list.push_back(v);
    return list;
  }

  kqMemStats start_;
  float saved_pixel_aspect_ = 0.0f;
};

// A lower priority stands nearer the head, and a new viewport goes in front of its equals: three
// of priority 0 give third, second, first. Then -1 becomes the head, 5 the tail, and 2 lands
// between first and 5.
TEST_F(ViewportTest, ListIsOrderedByPriorityNewestFirstAmongEquals) {
  kqViewport* first = Make(0);
  kqViewport* second = Make(0);
  kqViewport* third = Make(0);
  kqViewport* front = Make(-1);
  kqViewport* back = Make(5);
  kqViewport* middle = Make(2);
  EXPECT_EQ((std::vector<kqViewport*>{front, third, second, first, middle, back}), List());

  // Takes one from the interior, then the head, then the tail.
  kq_Viewport_Destroy(second);
  kq_Viewport_Destroy(front);
  kq_Viewport_Destroy(back);
  EXPECT_EQ((std::vector<kqViewport*>{third, first, middle}), List());
  // Removing a viewport that is not listed only clears its link.
  kqViewport loose = {};
  // The link points into the real list, so the last check also shows that the listed viewports
  // kept their order.
  loose.next = middle;
  kq_Viewport_Remove(&loose);
  EXPECT_EQ(NULL, loose.next);
  EXPECT_EQ((std::vector<kqViewport*>{third, first, middle}), List());
}

TEST_F(ViewportTest, GetByIndexCountsFromTheHeadAndStopsAtTheEnd) {
  EXPECT_EQ(NULL, kq_Viewport_GetByIndex(0));
  kqViewport* a = Make(1);
  kqViewport* b = Make(2);
  EXPECT_EQ(a, kq_Viewport_GetByIndex(0));
  EXPECT_EQ(b, kq_Viewport_GetByIndex(1));
  EXPECT_EQ(NULL, kq_Viewport_GetByIndex(2));
  EXPECT_EQ(NULL, kq_Viewport_GetByIndex(-1));
}

TEST_F(ViewportTest, CreateSetsRectanglesDefaultsAndAspect) {
  // Set before the creation, which works the aspect out from it: 1024 / 512 * 0.75 = 1.5.
  kqgDisplay_state.pixel_aspect = 0.75f;
  kqLump camera = {}, world = {};
  kqViewport* v = kq_Viewport_Create(3, &camera, &world, 10, 20, 1024, 512);
  ASSERT_TRUE(v != NULL);
  EXPECT_EQ(&camera, v->camera);
  EXPECT_EQ(&world, v->world);
  EXPECT_EQ(3, v->priority);
  EXPECT_EQ(1, v->active);
  EXPECT_EQ(10, v->x);
  EXPECT_EQ(20, v->y);
  EXPECT_EQ(0, v->rect_x);
  EXPECT_EQ(0, v->rect_y);
  EXPECT_EQ(1024, v->rect_width);
  EXPECT_EQ(512, v->rect_height);
  EXPECT_FLOAT_EQ(2.0f * 0.75f, v->aspect);
  EXPECT_EQ(1.0f, v->near_plane);
  EXPECT_EQ(200.0f, v->far_plane);
  // Halfway between the default planes: (1 + 200) / 2.
  EXPECT_FLOAT_EQ(100.5f, v->reference_depth);
  EXPECT_EQ(0xFF101010u, v->ambient_colour);

  kqgDisplay_state.pixel_aspect = 1.0f;
  // A new pixel aspect reaches existing viewports through this call; here 1024 / 512 * 1 = 2.
  kq_Viewport_UpdateAspects();
  EXPECT_FLOAT_EQ(2.0f, v->aspect);
}

TEST_F(ViewportTest, ClipPlanesClampTheNearPlaneBeforeComparing) {
  struct Case {
    float near_in, far_in;
    bool changes;
    // Read only when changes is true; the refused rows leave it at 0.
    float near_out;
  } cases[] = {
      {0.0f, 10.0f, true, 0.001f},
      {-5.0f, 10.0f, true, 0.001f},
      {2.0f, 50.0f, true, 2.0f},
      {5.0f, 5.0f, false, 0},
      {6.0f, 5.0f, false, 0},
      // Both below the clamp: clamped near equals far, which must be refused
      // rather than divide by zero.
      {0.0f, 0.001f, false, 0},
      {0.0005f, 0.0008f, false, 0},
  };
  for (const Case& c : cases) {
    kqViewport* v = Make(0);
    // A copy of the whole struct, since a refused call must leave both planes and the two values
    // derived from them as they were.
    const kqViewport before = *v;
    kq_Viewport_SetClipPlanes(v, c.near_in, c.far_in);
    if (!c.changes) {
      EXPECT_EQ(before.near_plane, v->near_plane) << c.near_in << " " << c.far_in;
      EXPECT_EQ(before.far_plane, v->far_plane);
      EXPECT_EQ(before.inverse_depth_range, v->inverse_depth_range);
      EXPECT_EQ(before.depth_q, v->depth_q);
    } else {
      EXPECT_EQ(c.near_out, v->near_plane) << c.near_in << " " << c.far_in;
      EXPECT_EQ(c.far_in, v->far_plane);
      // For planes 2 and 50 this is 1 / 48, and depth_q is 50 / 48.
      EXPECT_FLOAT_EQ(1.0f / (c.far_in - c.near_out), v->inverse_depth_range);
      EXPECT_FLOAT_EQ(c.far_in / (c.far_in - c.near_out), v->depth_q);
    }
    kq_Viewport_Destroy(v);
  }
  kq_Viewport_SetClipPlanes(NULL, 1.0f, 2.0f);  // ignored
}

TEST_F(ViewportTest, ReferenceDepthMovesOnlyWhenTheNearPlanePassesIt) {
  kqViewport* v = Make(0);
  kq_Viewport_SetClipPlanes(v, 50.0f, 1000.0f);  // 100.5 is still beyond near
  EXPECT_FLOAT_EQ(100.5f, v->reference_depth);
  // Near is now beyond 100.5, so the depth moves to the middle of the new range: (200 + 1000) / 2
  // = 600.
  kq_Viewport_SetClipPlanes(v, 200.0f, 1000.0f);
  EXPECT_FLOAT_EQ(600.0f, v->reference_depth);
}

TEST_F(ViewportTest, FieldOfViewIsClampedAndSafeWithoutACamera) {
  kqLump* camera = kq_Lump_CreateCamera(NULL, 30.0f);
  kqViewport* v = kq_Viewport_Create(0, camera, NULL, 0, 0, 640, 480);
  EXPECT_EQ(30.0f, kq_Viewport_GetFOV(v));
  // Pairs of the angle set and the angle read back; the limits are 0.001 and 89.999.
  const float cases[][2] = {
      {120.0f, 89.999f}, {0.0f, 0.001f}, {-3.0f, 0.001f}, {89.999f, 89.999f}, {45.0f, 45.0f}};
  for (const auto& c : cases) {
    kq_Viewport_SetFOV(v, c[0]);
    EXPECT_EQ(c[1], kq_Viewport_GetFOV(v)) << c[0];
  }

  // Make passes no camera, so there is nowhere to keep the angle: setting does nothing and reading
  // gives 0.
  kqViewport* no_camera = Make(1);
  kq_Viewport_SetFOV(no_camera, 50.0f);
  EXPECT_EQ(0.0f, kq_Viewport_GetFOV(no_camera));
  kqLump bare = {};  // a camera lump without its payload
  no_camera->camera = &bare;
  kq_Viewport_SetFOV(no_camera, 50.0f);
  EXPECT_EQ(0.0f, kq_Viewport_GetFOV(no_camera));
  kq_Viewport_SetFOV(NULL, 50.0f);
  EXPECT_EQ(0.0f, kq_Viewport_GetFOV(NULL));

  kq_Viewport_Destroy(v);
  kq_Lump_Destroy(camera);
}

}  // namespace
