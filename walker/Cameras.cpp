// Cameras and scenes: the scenes that use their camera, else the model's own
// camera, become viewpoints.
#include <vector>

#include "support/TsyStats.h"
#include "vrml/TsyFile.h"
#include "walker/HostQuery.h"
#include "walker/HostString.h"
#include "walker/TsyExporter.h"

using ostra::utils::Point3d;
using ostra::utils::Vector3d;

namespace {

// The orthographic view's width is its height times this 4:3 ratio: a host height of 3 at
// unitScale 1 gives a width of 4.
constexpr double kOrthographicAspect = 1.3333333333333333;
constexpr double kFarDistanceInches = 1000.0;

}  // namespace

// With no scenes (or an unreadable scene count) only the model's camera is written, named
// "Camera"; once scenes exist, a scene list that cannot be fetched, or scenes that all ignore
// their camera, write no viewpoint at all.
void CTsyExporter::WriteCameras() {
  if (IsCancelled()) return;
  std::size_t sceneCount = 0;
  if (TSY_ASK(TSModelGetNumScenes, model, &sceneCount) != TS_OK) sceneCount = 0;

  if (sceneCount == 0) {
    TSCameraRef camera = nullptr;
    TSY_ASK(TSModelGetCamera, model, &camera);
    WriteCameraViewpoint(camera, u"Camera");
    return;
  }

  std::vector<TSSceneRef> scenes(sceneCount, nullptr);
  std::size_t fetched = 0;
  if (TSY_ASK(TSModelGetScenes, model, scenes.size(), scenes.data(), &fetched) != TS_OK) return;
  // The host may fill fewer slots than asked, so the unfilled null entries are dropped.
  scenes.resize(std::min(fetched, scenes.size()));
  for (TSSceneRef scene : scenes) {
    bool useCamera = false;
    // A scene whose flag cannot be read counts as not using its camera.
    if (TSY_ASK(TSSceneGetUseCamera, scene, &useCamera) != TS_OK || !useCamera) continue;
    TSCameraRef camera = nullptr;
    TSY_ASK(TSSceneGetCamera, scene, &camera);
    const ostra_ustring name =
        ReadHostString([scene](TSStringRef text) { return TSY_ASK(TSSceneGetName, scene, text); });
    WriteCameraViewpoint(camera, name);
  }
}

void CTsyExporter::WriteCameraViewpoint(TSCameraRef camera, const ostra_ustring& name) {
  TSPoint3D hostEye{0.0, 0.0, 0.0};
  TSPoint3D hostTarget{0.0, 0.0, 0.0};
  TSVector3D hostUp{0.0, 0.0, 0.0};
  TSY_ASK(TSCameraGetOrientation, camera, &hostEye, &hostTarget, &hostUp);

  // Y-up conversion maps host (x, y, z) to (x, z, -y), so a host up of (0, 0, 1) becomes (0, 1,
  // 0).
  const auto convert = [this](double x, double y, double z) {
    return convertToYUp ? Point3d{x, z, -y} : Point3d{x, y, z};
  };
  const Point3d eye =
      convert(hostEye.x * unitScale, hostEye.y * unitScale, hostEye.z * unitScale);
  const Point3d aim =
      convert(hostTarget.x * unitScale, hostTarget.y * unitScale, hostTarget.z * unitScale);
  // The up vector is a direction, so it is converted but not scaled.
  const Vector3d up = convert(hostUp.x, hostUp.y, hostUp.z);

  const Vector3d offset = aim - eye;
  const Vector3d direction = ostra::utils::Normalized(offset);
  // Length() is 0 for a squared length at or below the guard, so coinciding
  // eye and target give back the eye.
  const double distance = ostra::utils::Length(offset);
  const Point3d target = eye + direction * distance;

  bool perspective = true;
  // An unreadable camera kind counts as perspective.
  if (TSY_ASK(TSCameraGetPerspective, camera, &perspective) != TS_OK) perspective = true;
  double fieldOfView = 0.0;
  // Each of the two answers only for its kind of camera.
  if (TSY_ASK_OR_NONE(TS_ERROR_NOT_SUPPORTED, TSCameraGetPerspectiveFrustumFOV, camera, &fieldOfView) != TS_OK) {
    fieldOfView = 0.0;
  }
  double hostHeight = 1.0;
  if (TSY_ASK_OR_NONE(TS_ERROR_NOT_SUPPORTED, TSCameraGetOrthographicFrustumHeight, camera, &hostHeight) != TS_OK) {
    hostHeight = 1.0;
  }
  const double height = hostHeight * unitScale;
  const double width = height * kOrthographicAspect;

  if (writer != nullptr) {
    writer->WriteViewpoint(name, perspective, eye, target, up, fieldOfView, width, height, 1.0,
                           unitScale * kFarDistanceInches);
  }
  // The camera is counted even when there is no writer.
  if (stats != nullptr) ++stats->cameras;
}
