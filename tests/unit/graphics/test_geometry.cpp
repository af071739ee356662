/*
 * Checks the gfx geometry helpers without a device: gfx_polar_point against known angles, and
 * gfx_build_ring_segment and gfx_build_pie_figure by handing them a hand-written
 * ID2D1PathGeometry. The geometry's Open hands out a RecordingSink, which appends every figure
 * call it receives to a vector, so the tests can read back the exact sequence: fill mode, begin,
 * line, arc, line, arc, end, close. RecordingGeometry lets Open succeed once, as a real path
 * geometry does, so a second build on the same geometry can be checked to write nothing. Every
 * other geometry query returns E_NOTIMPL because the builders under test only open and write.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "graphics/gfx.h"

namespace {

// --- polar points ------------------------------------------------------------------

TEST(PolarPoint, AngleZeroIsUpAndAnglesGrowClockwise)
{
    // Angles are in degrees, clockwise from straight up, with y growing downward: 90 at radius 10
    // gives (10, 0), and 45 at radius 2 gives (2·sin 45°, -2·cos 45°) = (√2, -√2).
    struct Case {
        float angle, radius, x, y;
    };
    const Case cases[] = {
        {0.0f, 10.0f, 0.0f, -10.0f},
        {90.0f, 10.0f, 10.0f, 0.0f},
        {180.0f, 10.0f, 0.0f, 10.0f},
        {270.0f, 10.0f, -10.0f, 0.0f},
        {360.0f, 4.0f, 0.0f, -4.0f},
        {-90.0f, 4.0f, -4.0f, 0.0f},
        {45.0f, 2.0f, std::sqrt(2.0f), -std::sqrt(2.0f)},
        {30.0f, 0.0f, 0.0f, 0.0f},
    };
    // The cases also cover wrap-around (360 matches 0), a negative angle (-90 points left) and
    // radius zero (the origin for any angle).
    for (const Case& c : cases) {
        D2D1_POINT_2F p = gfx_polar_point(c.angle, c.radius);
        EXPECT_NEAR(p.x, c.x, 1e-5f) << "angle " << c.angle;
        EXPECT_NEAR(p.y, c.y, 1e-5f) << "angle " << c.angle;
    }
}

// --- ring segment, as written into the sink ------------------------------------------
// A path geometry whose sink records every call, so the figure can be checked
// point by point against the drawing contract.

struct SinkCall {
    // The kind of the recorded call; point is filled for BEGIN, LINE and ARC, arc only for ARC,
    // and option holds the enum passed to SetFillMode, BeginFigure or EndFigure.
    enum Kind { FILL_MODE, BEGIN, LINE, ARC, END, CLOSE } kind;
    D2D1_POINT_2F point;
    D2D1_ARC_SEGMENT arc;
    int option;
};

class RecordingSink : public ID2D1GeometrySink {
public:
    std::vector<SinkCall> calls;
    // Starts at 1 as if the geometry holds the sink; AddRef and Release only count and never
    // delete, so a test can check that the builder's calls balance out.
    LONG refs = 1;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    void STDMETHODCALLTYPE SetFillMode(D2D1_FILL_MODE mode) override { add(SinkCall::FILL_MODE, {}, mode); }
    // Segment flags and all Bezier calls are dropped unrecorded; the expected figures use only
    // lines and arcs.
    void STDMETHODCALLTYPE SetSegmentFlags(D2D1_PATH_SEGMENT) override {}
    void STDMETHODCALLTYPE BeginFigure(D2D1_POINT_2F p, D2D1_FIGURE_BEGIN begin) override
    {
        add(SinkCall::BEGIN, p, begin);
    }
    void STDMETHODCALLTYPE AddLines(const D2D1_POINT_2F* points, UINT count) override
    {
        // Each point of a batch becomes its own LINE entry, so batched and single lines record
        // alike.
        for (UINT i = 0; i < count; ++i)
            add(SinkCall::LINE, points[i], 0);
    }
    void STDMETHODCALLTYPE AddBeziers(const D2D1_BEZIER_SEGMENT*, UINT) override {}
    void STDMETHODCALLTYPE EndFigure(D2D1_FIGURE_END end) override { add(SinkCall::END, {}, end); }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        add(SinkCall::CLOSE, {}, 0);
        return S_OK;
    }
    void STDMETHODCALLTYPE AddLine(D2D1_POINT_2F p) override { add(SinkCall::LINE, p, 0); }
    void STDMETHODCALLTYPE AddBezier(const D2D1_BEZIER_SEGMENT*) override {}
    void STDMETHODCALLTYPE AddQuadraticBezier(const D2D1_QUADRATIC_BEZIER_SEGMENT*) override {}
    void STDMETHODCALLTYPE AddQuadraticBeziers(const D2D1_QUADRATIC_BEZIER_SEGMENT*, UINT) override {}
    void STDMETHODCALLTYPE AddArc(const D2D1_ARC_SEGMENT* arc) override
    {
        // An ARC entry keeps both the end point, for expect_point, and the whole segment, for
        // size, direction and arc size.
        SinkCall call = {SinkCall::ARC, arc->point, *arc, 0};
        calls.push_back(call);
    }

private:
    void add(SinkCall::Kind kind, D2D1_POINT_2F p, int option)
    {
        SinkCall call = {kind, p, {}, option};
        calls.push_back(call);
    }
};

// Lives on the test's stack, so AddRef and Release are fixed at 1 and nothing is ever freed
// through them.
class RecordingGeometry : public ID2D1PathGeometry {
public:
    RecordingSink sink;
    int opens = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Gives no factory; the builders are not expected to ask for one.
    void STDMETHODCALLTYPE GetFactory(ID2D1Factory** factory) const override { *factory = nullptr; }
    HRESULT STDMETHODCALLTYPE GetBounds(const D2D1_MATRIX_3X2_F*, D2D1_RECT_F*) const override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetWidenedBounds(FLOAT, ID2D1StrokeStyle*, const D2D1_MATRIX_3X2_F*, FLOAT,
                                               D2D1_RECT_F*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE StrokeContainsPoint(D2D1_POINT_2F, FLOAT, ID2D1StrokeStyle*, const D2D1_MATRIX_3X2_F*,
                                                  FLOAT, BOOL*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FillContainsPoint(D2D1_POINT_2F, const D2D1_MATRIX_3X2_F*, FLOAT, BOOL*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CompareWithGeometry(ID2D1Geometry*, const D2D1_MATRIX_3X2_F*, FLOAT,
                                                  D2D1_GEOMETRY_RELATION*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Simplify(D2D1_GEOMETRY_SIMPLIFICATION_OPTION, const D2D1_MATRIX_3X2_F*, FLOAT,
                                       ID2D1SimplifiedGeometrySink*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Tessellate(const D2D1_MATRIX_3X2_F*, FLOAT, ID2D1TessellationSink*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CombineWithGeometry(ID2D1Geometry*, D2D1_COMBINE_MODE, const D2D1_MATRIX_3X2_F*, FLOAT,
                                                  ID2D1SimplifiedGeometrySink*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Outline(const D2D1_MATRIX_3X2_F*, FLOAT, ID2D1SimplifiedGeometrySink*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ComputeArea(const D2D1_MATRIX_3X2_F*, FLOAT, FLOAT*) const override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ComputeLength(const D2D1_MATRIX_3X2_F*, FLOAT, FLOAT*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ComputePointAtLength(FLOAT, const D2D1_MATRIX_3X2_F*, FLOAT, D2D1_POINT_2F*,
                                                   D2D1_POINT_2F*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Widen(FLOAT, ID2D1StrokeStyle*, const D2D1_MATRIX_3X2_F*, FLOAT,
                                    ID2D1SimplifiedGeometrySink*) const override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Open(ID2D1GeometrySink** out) override
    {
        // Like a real path geometry: only the first open succeeds.
        if (opens++ > 0) {
            *out = nullptr;
            return D2DERR_WRONG_STATE;
        }
        // Counted before it is handed out, so the builder's Release after Close brings refs back
        // to 1, which the first ring test checks.
        sink.AddRef();
        *out = &sink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stream(ID2D1GeometrySink*) const override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSegmentCount(UINT32*) const override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFigureCount(UINT32*) const override { return E_NOTIMPL; }
};

// A tolerance of 1e-3 absorbs the sin/cos rounding of the builder's points.
void expect_point(D2D1_POINT_2F p, float x, float y, const char* what)
{
    EXPECT_NEAR(p.x, x, 1e-3f) << what;
    EXPECT_NEAR(p.y, y, 1e-3f) << what;
}

TEST(RingSegment, FigureRunsOutwardClockwiseInwardAndBack)
{
    // Centre (100, 50), start 90 (3 o'clock), sweep 90 (to 6 o'clock), outer
    // radius 40, inner 30:
    //   A = inner at 90  = (130, 50)   B = inner at 180 = (100, 80)
    //   C = outer at 90  = (140, 50)   D = outer at 180 = (100, 90)
    RecordingGeometry geometry;
    // Fill mode, begin and end options are passed straight through and come back as the option of
    // the first, second and seventh entries.
    gfx_build_ring_segment(&geometry, 100.0f, 50.0f, 90.0f, 90.0f, 40.0f, 30.0f, D2D1_FILL_MODE_WINDING,
                           D2D1_FIGURE_BEGIN_FILLED, D2D1_FIGURE_END_CLOSED);
    const std::vector<SinkCall>& c = geometry.sink.calls;
    // Exactly eight entries: fill mode, begin at A, line to C, outer arc to D, line to B, inner
    // arc to A, end, close.
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0].kind, SinkCall::FILL_MODE);
    EXPECT_EQ(c[0].option, static_cast<int>(D2D1_FILL_MODE_WINDING));
    EXPECT_EQ(c[1].kind, SinkCall::BEGIN);
    EXPECT_EQ(c[1].option, static_cast<int>(D2D1_FIGURE_BEGIN_FILLED));
    expect_point(c[1].point, 130.0f, 50.0f, "begin at A");
    EXPECT_EQ(c[2].kind, SinkCall::LINE);
    expect_point(c[2].point, 140.0f, 50.0f, "line to C");
    ASSERT_EQ(c[3].kind, SinkCall::ARC);
    expect_point(c[3].point, 100.0f, 90.0f, "outer arc to D");
    EXPECT_EQ(c[3].arc.size.width, 40.0f);
    EXPECT_EQ(c[3].arc.size.height, 40.0f);
    EXPECT_EQ(c[3].arc.rotationAngle, 0.0f);
    // The outer arc runs clockwise and the inner arc back counter-clockwise, so the figure
    // encloses only the band between the two radii.
    EXPECT_EQ(c[3].arc.sweepDirection, D2D1_SWEEP_DIRECTION_CLOCKWISE);
    // A 90-degree sweep is under half a turn, so the arc is small.
    EXPECT_EQ(c[3].arc.arcSize, D2D1_ARC_SIZE_SMALL);
    EXPECT_EQ(c[4].kind, SinkCall::LINE);
    expect_point(c[4].point, 100.0f, 80.0f, "line to B");
    ASSERT_EQ(c[5].kind, SinkCall::ARC);
    expect_point(c[5].point, 130.0f, 50.0f, "inner arc back to A");
    EXPECT_EQ(c[5].arc.size.width, 30.0f);
    EXPECT_EQ(c[5].arc.size.height, 30.0f);
    EXPECT_EQ(c[5].arc.sweepDirection, D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE);
    EXPECT_EQ(c[5].arc.arcSize, D2D1_ARC_SIZE_SMALL);
    EXPECT_EQ(c[6].kind, SinkCall::END);
    EXPECT_EQ(c[6].option, static_cast<int>(D2D1_FIGURE_END_CLOSED));
    EXPECT_EQ(c[7].kind, SinkCall::CLOSE);
    EXPECT_EQ(geometry.sink.refs, 1) << "the sink is released after closing";
}

TEST(RingSegment, ArcsTurnLargeOnlyAboveHalfATurn)
{
    struct Case {
        float sweep;
        D2D1_ARC_SIZE size;
    };
    // Exactly 180 degrees still counts as small; just above it, 180.01, turns large, so the test
    // is strictly greater than half a turn.
    const Case cases[] = {{100.0f, D2D1_ARC_SIZE_SMALL},
                          {180.0f, D2D1_ARC_SIZE_SMALL},
                          {180.01f, D2D1_ARC_SIZE_LARGE},
                          {300.0f, D2D1_ARC_SIZE_LARGE}};
    for (const Case& k : cases) {
        RecordingGeometry geometry;
        // Centre at the origin with start angle zero; only the sweep varies from case to case.
        gfx_build_ring_segment(&geometry, 0.0f, 0.0f, 0.0f, k.sweep, 20.0f, 10.0f, D2D1_FILL_MODE_ALTERNATE,
                               D2D1_FIGURE_BEGIN_HOLLOW, D2D1_FIGURE_END_OPEN);
        const std::vector<SinkCall>& c = geometry.sink.calls;
        ASSERT_EQ(c.size(), 8u);
        EXPECT_EQ(c[3].arc.arcSize, k.size) << "sweep " << k.sweep;
        EXPECT_EQ(c[5].arc.arcSize, k.size) << "sweep " << k.sweep;
        // The non-default fill mode, hollow begin and open end show that the options are passed on
        // and not fixed.
        EXPECT_EQ(c[0].option, static_cast<int>(D2D1_FILL_MODE_ALTERNATE));
        EXPECT_EQ(c[1].option, static_cast<int>(D2D1_FIGURE_BEGIN_HOLLOW));
        EXPECT_EQ(c[6].option, static_cast<int>(D2D1_FIGURE_END_OPEN));
    }
}

TEST(RingSegment, NullOrAlreadyWrittenGeometryIsLeftAlone)
{
    // A null geometry, for both builders, must return without writing or crashing.
    gfx_build_ring_segment(nullptr, 0.0f, 0.0f, 0.0f, 100.0f, 20.0f, 10.0f, D2D1_FILL_MODE_WINDING,
                           D2D1_FIGURE_BEGIN_FILLED, D2D1_FIGURE_END_CLOSED);
    gfx_build_pie_figure(nullptr, 0.0f, 0.0f, 0.0f, 100.0f, 20.0f, D2D1_FILL_MODE_WINDING, D2D1_FIGURE_BEGIN_FILLED,
                         D2D1_FIGURE_END_CLOSED);

    RecordingGeometry geometry;
    gfx_build_ring_segment(&geometry, 0.0f, 0.0f, 0.0f, 100.0f, 20.0f, 10.0f, D2D1_FILL_MODE_WINDING,
                           D2D1_FIGURE_BEGIN_FILLED, D2D1_FIGURE_END_CLOSED);
    size_t written = geometry.sink.calls.size();
    // The second Open fails with D2DERR_WRONG_STATE, and the builder must then add nothing to the
    // calls already recorded.
    gfx_build_ring_segment(&geometry, 5.0f, 5.0f, 10.0f, 50.0f, 30.0f, 20.0f, D2D1_FILL_MODE_WINDING,
                           D2D1_FIGURE_BEGIN_FILLED, D2D1_FIGURE_END_CLOSED);
    EXPECT_EQ(geometry.sink.calls.size(), written);
}

}  // namespace
