#include "anim/AuthoredLights.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <unordered_map>

#include "base/Diagnostics.h"
#include "model/Model3DS.h"

namespace {

constexpr float MAX_CONE = 180.0f;  // degrees: the device's widest cone

void Report(const Model3DS& model, const char* kind, const std::string& line)
{
    GlobalDiagnostics().Report(model.sourceName + "|authored light " + kind, model.sourceName + ": " + line);
}

bool Within(double value, double limit) { return std::isfinite(value) && std::fabs(value) <= limit; }
bool PointWithin(const Vec3& p)
{
    return Within(p.x, POSITION_LIMIT) && Within(p.y, POSITION_LIMIT) && Within(p.z, POSITION_LIMIT);
}
bool TrackWithin(const SplineTrack& track)
{
    for (const Vec3d& v : track.values)
        if (!Within(v.x, POSITION_LIMIT) || !Within(v.y, POSITION_LIMIT) || !Within(v.z, POSITION_LIMIT)) return false;
    return true;
}

Vec3 ViewerPoint(const Vec3& v) { return Vec3{v.x, v.z, v.y}; }
Vec3 ViewerPoint(const Vec3d& v) { return Vec3{float(v.x), float(v.z), float(v.y)}; }

// The first node of each name among the nodes of the pose of one of kinds.
std::unordered_map<std::string, int32_t> FirstNodes(const Model3DS& model, const AuthoredPose& pose,
                                                    std::initializer_list<AuthoredNodeKind> kinds)
{
    std::unordered_map<std::string, int32_t> first;
    const std::vector<AuthoredNode>& nodes = model.authored.nodes;
    for (size_t n = 0; n < nodes.size() && n < pose.Nodes().size(); ++n) {
        if (std::find(kinds.begin(), kinds.end(), nodes[n].kind) != kinds.end())
            first.emplace(nodes[n].name, int32_t(n));
    }
    return first;
}

int32_t Find(const std::unordered_map<std::string, int32_t>& nodes, const std::string& name)
{
    const auto found = nodes.find(name);
    return found != nodes.end() ? found->second : -1;
}

// The node's position track when it has keys that can be used, else -1 (one line for keys beyond the limit).
int32_t PositionNode(const Model3DS& model, const AuthoredPose& pose, int32_t node, const std::string& light)
{
    if (node < 0 || size_t(node) >= pose.Nodes().size()) return -1;
    const SplineTrack& track = pose.Nodes()[size_t(node)].position;
    if (track.keys.empty()) return -1;
    if (TrackWithin(track)) return node;
    Report(model, "track",
           "light '" + Printable(light) + "': a position key lies beyond any model; the stored position is used");
    return -1;
}

// The light's stored values made safe (the lines of the header); false when it is left out.
bool Validate(const Model3DS& model, const std::string& name, AuthoredLight& light)
{
    const std::string named = "light '" + Printable(name) + "': ";
    if (!PointWithin(light.position) || (light.spot && !PointWithin(light.target))) {
        Report(model, "position",
               named + "its position or target is not a number or lies beyond any model; it is "
                       "left out");
        return false;
    }
    if (!std::isfinite(light.colour[0]) || !std::isfinite(light.colour[1]) || !std::isfinite(light.colour[2])) {
        Report(model, "colour", named + "its colour is not a number; white is used");
        std::fill(light.colour, light.colour + 3, 1.0f);
    }
    if (!Within(light.multiplier, MULTIPLIER_LIMIT)) {
        Report(model, "multiplier",
               named + Format("its multiplier is not a number or beyond %g; 1 is used", double(MULTIPLIER_LIMIT)));
        light.multiplier = 1.0f;
    }
    if (!std::isfinite(light.innerRange)) light.innerRange = 0.0f;
    if (!std::isfinite(light.outerRange)) light.outerRange = 0.0f;
    if (light.attenuated && !(light.outerRange > 0.0f && light.outerRange <= POSITION_LIMIT)) {
        Report(model, "range", named + "its attenuation range is not a positive number; it reaches everywhere");
    }
    if (!light.spot) return true;
    if (!(std::isfinite(light.falloff) && light.falloff > 0.0f)) {
        Report(model, "cone",
               named + Format("its falloff is not a positive number; %g degrees is used", double(DEFAULT_FALLOFF)));
        light.falloff = DEFAULT_FALLOFF;
    } else if (light.falloff > MAX_CONE) {
        Report(model, "cone", named + "its falloff is wider than 180 degrees; 180 is used");
        light.falloff = MAX_CONE;
    }
    if (!std::isfinite(light.hotspot)) {
        Report(model, "cone", named + "its hotspot is not a number; the falloff is used");
        light.hotspot = light.falloff;
    }
    return true;
}

}  // namespace

AuthoredLights::AuthoredLights(const Model3DS& model, const AuthoredPose& pose) : pose_(&pose)
{
    const auto lightNodes = FirstNodes(model, pose, {AuthoredNodeKind::Light, AuthoredNodeKind::SpotLight});
    const auto targetNodes = FirstNodes(model, pose, {AuthoredNodeKind::SpotTarget});
    for (const NamedLight& named : model.FileLights()) {
        Source source;
        source.name = std::string(named.name, strnlen(named.name, sizeof(ObjectRecord::name)));
        source.light = *named.light;
        if (!Validate(model, source.name, source.light)) continue;
        source.node = Find(lightNodes, source.name);
        source.position = PositionNode(model, pose, source.node, source.name);
        if (source.light.spot) source.target = PositionNode(model, pose, Find(targetNodes, source.name), source.name);
        lights_.push_back(std::move(source));
    }
    const AuthoredScene& authored = model.authored;
    if (authored.hasAmbient) ambient_ = Vec3{authored.ambient[0], authored.ambient[1], authored.ambient[2]};
    if (!std::isfinite(ambient_.x) || !std::isfinite(ambient_.y) || !std::isfinite(ambient_.z)) {
        Report(model, "ambient", "the ambient colour is not a number; black is used");
        ambient_ = Vec3{};
    }
    // the first ambient node, whatever its name ($AMBIENT$ as a rule)
    for (size_t n = 0; n < pose.Nodes().size() && n < authored.nodes.size(); ++n) {
        if (authored.nodes[n].kind != AuthoredNodeKind::Ambient) continue;
        if (!pose.Nodes()[n].colour.keys.empty()) ambientNode_ = int32_t(n);
        break;
    }
}

std::vector<PosedLight> AuthoredLights::Lights(double frame) const
{
    std::vector<PosedLight> posed;
    posed.reserve(lights_.size());
    const std::vector<PoseNode>& nodes = pose_->Nodes();
    const bool moving = std::any_of(lights_.begin(), lights_.end(),
                                    [](const Source& source) { return source.position >= 0 || source.target >= 0; });
    const std::vector<Affine> frames = moving ? pose_->NodeFrames(frame) : std::vector<Affine>();
    for (const Source& source : lights_) {
        const AuthoredLight& light = source.light;
        PosedLight out;
        out.name = source.name;
        out.spot = light.spot;
        out.on = !light.off;
        out.overshoot = light.spot && light.overshoot;
        // a node's place that its parents put beyond any model falls back to the stored one
        auto place = [&](int32_t node, const Vec3& stored) {
            const Vec3 point = node >= 0 ? ViewerPoint(frames[size_t(node)].offset) : ViewerPoint(stored);
            return PointWithin(point) ? point : ViewerPoint(stored);
        };
        out.position = place(source.position, light.position);
        const PoseNode* node = source.node >= 0 ? &nodes[size_t(source.node)] : nullptr;
        const Vec3d stored{light.colour[0], light.colour[1], light.colour[2]};
        const Vec3d colour = node != nullptr ? node->colour.Sample(frame, stored) : stored;
        out.colour[0] = float(std::clamp<double>(colour.x, -MULTIPLIER_LIMIT, MULTIPLIER_LIMIT));
        out.colour[1] = float(std::clamp<double>(colour.y, -MULTIPLIER_LIMIT, MULTIPLIER_LIMIT));
        out.colour[2] = float(std::clamp<double>(colour.z, -MULTIPLIER_LIMIT, MULTIPLIER_LIMIT));
        out.multiplier = light.multiplier;
        out.attenuated = light.attenuated;
        out.innerRange = light.innerRange;
        out.outerRange = light.outerRange;
        if (light.attenuated && light.outerRange > 0.0f && light.outerRange <= POSITION_LIMIT)
            out.range = light.outerRange;
        if (light.spot) {
            out.target = place(source.target, light.target);
            double falloff =
                node != nullptr ? node->falloff.Sample(frame, Vec3d{light.falloff, 0, 0}).x : light.falloff;
            double hotspot =
                node != nullptr ? node->hotspot.Sample(frame, Vec3d{light.hotspot, 0, 0}).x : light.hotspot;
            falloff = falloff > 0.0 ? std::min<double>(falloff, MAX_CONE) : DEFAULT_FALLOFF;
            out.falloff = float(falloff);
            out.hotspot = float(std::clamp(hotspot, 0.0, falloff));
        }
        posed.push_back(std::move(out));
    }
    return posed;
}

Vec3 AuthoredLights::Ambient(double frame) const
{
    Vec3d colour{ambient_.x, ambient_.y, ambient_.z};
    if (ambientNode_ >= 0) colour = pose_->Nodes()[size_t(ambientNode_)].colour.Sample(frame, colour);
    return Vec3{float(std::clamp(colour.x, 0.0, 1.0)), float(std::clamp(colour.y, 0.0, 1.0)),
                float(std::clamp(colour.z, 0.0, 1.0))};
}

std::vector<size_t> DeviceLightOrder(const std::vector<PosedLight>& lights, const Vec3& centre,
                                     const std::string& sourceName)
{
    std::vector<std::pair<double, size_t>> on;
    for (size_t i = 0; i < lights.size(); ++i) {
        if (!lights[i].on) continue;
        const double x = double(lights[i].position.x) - centre.x, y = double(lights[i].position.y) - centre.y,
                     z = double(lights[i].position.z) - centre.z;
        on.emplace_back(x * x + y * y + z * z, i);
    }
    std::stable_sort(on.begin(), on.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (on.size() > MAX_DEVICE_LIGHTS) {
        GlobalDiagnostics().Report(
            sourceName + "|authored lights left out",
            sourceName + Format(": %zu of the file's lights are left out: %zu are drawn at once, those nearest the "
                                "model's centre",
                                on.size() - MAX_DEVICE_LIGHTS, MAX_DEVICE_LIGHTS));
        on.resize(MAX_DEVICE_LIGHTS);
    }
    std::vector<size_t> order;
    order.reserve(on.size());
    for (const auto& [distance, i] : on) order.push_back(i);
    return order;
}

D3DLIGHT8 DeviceLight(const PosedLight& light, const Matrix4* fit)
{
    D3DLIGHT8 out{};
    const bool cone = light.spot && !light.overshoot;
    out.Type = cone ? D3DLIGHT_SPOT : D3DLIGHT_POINT;
    const float m = light.multiplier;
    out.Diffuse = D3DCOLORVALUE{light.colour[0] * m, light.colour[1] * m, light.colour[2] * m, 0.0f};
    out.Specular = out.Diffuse;
    Vec3 position = light.position, target = light.target;
    float range = light.range;
    if (fit != nullptr) {
        position = TransformPoint(position, *fit);
        target = TransformPoint(target, *fit);
        const float scale =
            std::sqrt(fit->m[0][0] * fit->m[0][0] + fit->m[0][1] * fit->m[0][1] + fit->m[0][2] * fit->m[0][2]);
        if (range < UNLIMITED_LIGHT_RANGE && std::isfinite(scale))
            range = std::min(range * scale, UNLIMITED_LIGHT_RANGE);
    }
    out.Position = position;
    out.Range = range;
    out.Attenuation0 = 1.0f;
    if (!cone) return out;
    Vec3 direction{target.x - position.x, target.y - position.y, target.z - position.z};
    const bool pointed = std::isfinite(direction.x) && std::isfinite(direction.y) && std::isfinite(direction.z) &&
                         (direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f);
    out.Direction = pointed ? direction : Vec3{0.0f, -1.0f, 0.0f};  // down: the file's -z
    out.Falloff = 1.0f;
    constexpr float RADIANS = std::numbers::pi_v<float> / 180.0f;
    out.Phi = std::min(light.falloff * RADIANS, std::numbers::pi_v<float>);
    out.Theta = std::min(light.hotspot * RADIANS, out.Phi);
    return out;
}

D3DCOLOR AmbientColour(const Vec3& ambient)
{
    auto part = [](float v) { return D3DCOLOR(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | part(ambient.x) << 16 | part(ambient.y) << 8 | part(ambient.z);
}
