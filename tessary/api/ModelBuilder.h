// Makes models in code and saves them in the model file format, for tests
// and generators:
//
//   tessary::ModelBuilder b;
//   b.AddMaterial("Red", {255, 0, 0, 255});
//   tessary::GroupDesc& g = b.Root().AddGroup("Box", tessary::Translation(10, 0, 0));
//   g.entities.AddBox({0, 0, 0}, {1, 1, 1}).front = "Red";  // last face of the box
//   b.Save("/tmp/box.tsym", &error);
//
// Vertices are shared by position within one entity list: faces added with
// the same corner points meet at the same vertices and so share edges.
#pragma once

#include "ModelStore.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#define TESSARY_CXX_API __attribute__((visibility("default")))

namespace tessary {

TESSARY_CXX_API Transform Translation(double x, double y, double z);
TESSARY_CXX_API Transform Scaling(double x, double y, double z);
// Rotation about the z axis by degrees, counter-clockwise seen from +z.
TESSARY_CXX_API Transform RotationZ(double degrees);
// a applied after b.
TESSARY_CXX_API Transform operator*(const Transform& a, const Transform& b);

struct MaterialDesc {
  std::string name;
  TSMaterialType type = TSMaterialType_Colored;
  TSColor color{255, 255, 255, 255};
  double opacity = 1.0;
  bool useOpacity = false;
  std::string textureFile;  // required for the textured types
  double textureWidth = 1.0;
  double textureHeight = 1.0;
};

struct LayerDesc {
  std::string name;
  bool visible = true;
  std::string material;  // empty: none
};

// Attributes of one edge between two vertices of the list. When no face
// uses the pair the edge is a loose edge.
struct EdgeDesc {
  Index a = 0, b = 0;
  bool soft = false, smooth = false, hidden = false;
  std::optional<TSColor> color;
  std::string layer;
};

struct FaceDesc {
  std::vector<Index> outer;
  std::vector<std::vector<Index>> inner;
  std::string front, back, layer;  // empty: none / Layer0
  bool hidden = false;
  std::vector<TSUVQ> frontUVQ, backUVQ;  // empty or one per corner, outer loop first
};

struct ImageDesc {
  std::string file;
  Transform transform;
  double width = 1, height = 1;
  std::string layer;
  bool hidden = false;
};

struct AttributeDesc {
  std::string dictionary, key;
  Value value;
};

struct GroupDesc;
struct InstanceDesc;

class TESSARY_CXX_API EntitiesDesc {
 public:
  // Containers whose elements stay put as more are added, so the
  // references the Add calls return stay valid.
  std::vector<Vec3> vertices;
  std::deque<FaceDesc> faces;
  std::deque<EdgeDesc> edges;
  std::list<GroupDesc> groups;
  std::list<InstanceDesc> instances;
  std::deque<ImageDesc> images;

  // The index of the vertex at p, added when new.
  Index Vertex(const Vec3& p);
  // A face through the points, with optional holes.
  FaceDesc& AddFace(const std::vector<Vec3>& outer,
                    const std::vector<std::vector<Vec3>>& holes = {});
  // The six faces of an axis-aligned box, normals pointing out; returns the
  // last one (the top).
  FaceDesc& AddBox(const Vec3& min, const Vec3& max);
  // Attributes for the edge between two points; a loose edge when no face
  // runs along it.
  EdgeDesc& AddEdge(const Vec3& a, const Vec3& b);
  GroupDesc& AddGroup(const std::string& name, const Transform& transform = {});
  InstanceDesc& AddInstance(const std::string& definition, const Transform& transform = {},
                            const std::string& name = {});
  ImageDesc& AddImage(const std::string& file, double width, double height,
                      const Transform& transform = {});

 private:
  std::map<std::tuple<double, double, double>, Index> vertexIndex_;
};

struct GroupDesc {
  std::string name;
  Transform transform;
  std::string layer, material;
  bool hidden = false;
  std::vector<AttributeDesc> attributes;
  EntitiesDesc entities;
};

struct InstanceDesc {
  std::string name;
  std::string definition;
  Transform transform;
  std::string layer, material;
  bool hidden = false;
  std::vector<AttributeDesc> attributes;
};

struct DefinitionDesc {
  std::string name;
  EntitiesDesc entities;
};

struct SceneDesc {
  std::string name;
  bool useCamera = true;
  Camera camera;
};

struct ModelDesc {
  TSModelUnits units = TSModelUnits_Inches;
  RenderingOptions rendering;
  std::deque<MaterialDesc> materials;
  std::deque<LayerDesc> layers;
  std::deque<DefinitionDesc> definitions;
  EntitiesDesc entities;
  Camera camera;
  std::deque<SceneDesc> scenes;
};

class TESSARY_CXX_API ModelBuilder {
 public:
  ModelDesc& Model() { return model_; }
  EntitiesDesc& Root() { return model_.entities; }

  MaterialDesc& AddMaterial(const std::string& name, TSColor color);
  MaterialDesc& AddTexturedMaterial(const std::string& name, const std::string& file, double width,
                                    double height,
                                    TSMaterialType type = TSMaterialType_Textured);
  LayerDesc& AddLayer(const std::string& name, bool visible = true,
                      const std::string& material = {});
  DefinitionDesc& AddDefinition(const std::string& name);
  SceneDesc& AddScene(const std::string& name, const Camera& camera, bool useCamera = true);

  // The model in the file format.
  std::string ToJson() const;
  // Writes ToJson to path; false with a reason in error on failure.
  bool Save(const std::string& path, std::string* error = nullptr) const;

 private:
  ModelDesc model_;
};

// The model in the file format (documented in docs/model-format.md).
TESSARY_CXX_API std::string WriteModelJson(const ModelDesc& model);

}  // namespace tessary
