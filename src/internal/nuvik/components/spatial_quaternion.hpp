#pragma once

/// The few quaternion operations the direction's rotation needs.
namespace spatialisation {

/// (w, x, y, z), with x, y, z along right, up and forward.
struct quaternion {
    double w = 1;
    double x = 0;
    double y = 0;
    double z = 0;
};

/// The Hamilton product a ⊗ b.
inline quaternion operator*(const quaternion& a, const quaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline quaternion conjugate(const quaternion& q) {
    return {q.w, -q.x, -q.y, -q.z};
}

}  // namespace spatialisation
