/*
 * Builds pie-slice and ring-segment figures into Direct2D path geometries from a centre, a start
 * angle measured clockwise from 12 o'clock, a sweep in degrees and one or two radii.
 * gfx_polar_point turns angle and radius into an offset, around adds the centre, and arc_size_for
 * and arc describe each circular arc. Each builder computes its points first, then opens the sink,
 * writes one figure, closes the sink and releases it.
 */
#include "graphics/gfx.h"
#include <cmath>

namespace {
const double DEGREES_TO_RADIANS = 0.017453292519943295;
// Angle 0 is 12 o'clock; the trigonometric zero is 3 o'clock.
const double UP_OFFSET_DEGREES = 90.0;
const float HALF_TURN_DEGREES = 180.0f;
const FLOAT NO_ROTATION = 0.0f;

D2D1_POINT_2F around(float center_x, float center_y, float angle, float radius)
{
    D2D1_POINT_2F p = gfx_polar_point(angle, radius);
    p.x += center_x;
    p.y += center_y;
    return p;
}

// A sweep of exactly half a turn still takes the small arc.
D2D1_ARC_SIZE arc_size_for(float sweep)
{
    // For example, a sweep of 270 gives the large arc and 180 the small one; a negative sweep also
    // gets the small arc.
    return sweep > HALF_TURN_DEGREES ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL;
}

D2D1_ARC_SEGMENT arc(D2D1_POINT_2F end, float radius, D2D1_SWEEP_DIRECTION direction, D2D1_ARC_SIZE size)
{
    D2D1_ARC_SEGMENT segment;
    segment.point = end;
    segment.size.width = radius;
    segment.size.height = radius;
    // Width and height are equal, so the arc is circular and a rotation would change nothing.
    segment.rotationAngle = NO_ROTATION;
    segment.sweepDirection = direction;
    segment.arcSize = size;
    return segment;
}
}  // namespace

// --- points ------------------------------------------------------------------------

D2D1_POINT_2F gfx_polar_point(float angle, float radius)
{
    // Subtracting 90 degrees puts angle 0 at (0, -radius), which is up because Direct2D's y grows
    // downward; angle 90 gives (radius, 0), so angles run clockwise.
    double t = (angle - UP_OFFSET_DEGREES) * DEGREES_TO_RADIANS;
    D2D1_POINT_2F p;
    p.x = static_cast<float>(radius * std::cos(t));
    p.y = static_cast<float>(radius * std::sin(t));
    return p;
}

// --- figures -----------------------------------------------------------------------
// A geometry that cannot be opened (already written, say) is left as it is.

void gfx_build_ring_segment(ID2D1PathGeometry* geometry, float center_x, float center_y, float start_angle, float sweep,
                            float radius1, float radius2, D2D1_FILL_MODE fill_mode, D2D1_FIGURE_BEGIN figure_begin,
                            D2D1_FIGURE_END figure_end)
{
    if (!geometry)
        return;
    float end_angle = start_angle + sweep;
    D2D1_POINT_2F a = around(center_x, center_y, start_angle, radius2);
    D2D1_POINT_2F b = around(center_x, center_y, end_angle, radius2);
    D2D1_POINT_2F c = around(center_x, center_y, start_angle, radius1);
    D2D1_POINT_2F d = around(center_x, center_y, end_angle, radius1);
    ID2D1GeometrySink* sink = nullptr;
    if (FAILED(geometry->Open(&sink)) || !sink)
        return;
    D2D1_ARC_SIZE size = arc_size_for(sweep);
    D2D1_ARC_SEGMENT outward = arc(d, radius1, D2D1_SWEEP_DIRECTION_CLOCKWISE, size);
    D2D1_ARC_SEGMENT back = arc(a, radius2, D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE, size);
    sink->SetFillMode(fill_mode);
    // The path runs from a to c, clockwise along radius1 to d, across to b, then counter-clockwise
    // along radius2 back to a.
    sink->BeginFigure(a, figure_begin);
    sink->AddLine(c);
    sink->AddArc(&outward);
    sink->AddLine(b);
    sink->AddArc(&back);
    sink->EndFigure(figure_end);
    sink->Close();
    sink->Release();
}

void gfx_build_pie_figure(ID2D1PathGeometry* geometry, float center_x, float center_y, float start_angle, float sweep,
                          float radius, D2D1_FILL_MODE fill_mode, D2D1_FIGURE_BEGIN figure_begin,
                          D2D1_FIGURE_END figure_end)
{
    if (!geometry)
        return;
    D2D1_POINT_2F p = around(center_x, center_y, start_angle, radius);
    D2D1_POINT_2F q = around(center_x, center_y, start_angle + sweep, radius);
    ID2D1GeometrySink* sink = nullptr;
    if (FAILED(geometry->Open(&sink)) || !sink)
        return;
    D2D1_ARC_SEGMENT edge = arc(q, radius, D2D1_SWEEP_DIRECTION_CLOCKWISE, arc_size_for(sweep));
    D2D1_POINT_2F center = {center_x, center_y};
    sink->SetFillMode(fill_mode);
    // The figure starts at the centre and goes out to p before the arc, so a closed figure end
    // draws the second straight edge back to the centre.
    sink->BeginFigure(center, figure_begin);
    sink->AddLine(p);
    sink->AddArc(&edge);
    sink->EndFigure(figure_end);
    sink->Close();
    sink->Release();
}
