// Deformable meshes and their world. A deformable mesh is a multi-mesh
// (loaded from a model file) whose vertices are bound to a skeleton of
// nodes and links; the world steps the skeletons and updates the skins.
//
// Threads: the haptics thread steps the world (updateDynamics), reads and
// sets the nodes; the rendering thread updates the skins (updateSkins) and
// draws. At the end of each step every mesh publishes its node poses with a
// try-lock (a step that finds the renderer copying skips its publication:
// the haptics thread never waits); updateSkins(true) reads the published
// poses under the same lock. Building nodes, links and bindings takes the
// lock too.
#ifndef KIT_GEL_GELMESH_H
#define KIT_GEL_GELMESH_H

#include <mutex>
#include <vector>

#include "gel/GelSkeleton.h"
#include "scene/Mesh.h"

class cGelMesh : public cMeshGroup {
 public:
  cGelMesh() = default;

  // Defaults taken by the nodes and links made from now on.
  cGelNodeDefaults m_nodeDefaults;
  cGelLinkDefaults m_linkDefaults;

  // A node at `pos` (in this mesh's frame) / a link between two of its
  // nodes (null when refused, see cGelSkeleton::newLink).
  cGelNode *newNode(const cVec3 &pos);
  cGelLink *newLink(cGelNode *n0, cGelNode *n1);
  cGelSkeleton &getSkeleton() { return m_skeleton; }
  const cGelSkeleton &getSkeleton() const { return m_skeleton; }
  size_t getNumNodes() const { return m_skeleton.getNumNodes(); }
  cGelNode *getNode(size_t i) const { return m_skeleton.getNode(i); }

  // Whether the world steps this mesh's skeleton, and whether the skeleton
  // (nodes and links) is drawn.
  void setUseSkeletonModel(bool on) { m_useSkeleton = on; }
  bool getUseSkeletonModel() const { return m_useSkeleton; }
  void setShowSkeletonModel(bool on) { m_showSkeleton = on; }
  bool getShowSkeletonModel() const { return m_showSkeleton; }

  // Takes the present vertex positions of every mesh of this multi-mesh as
  // their rest positions (drops earlier bindings). Returns the number of
  // vertices.
  size_t buildVertices();
  size_t getNumDeformableVertices() const { return m_bindings.size(); }
  // Binds every vertex to the skeleton in its present pose: to its nearest
  // node alone when `nearestOnly`, else to its nearest nodes (up to four)
  // weighted by closeness, which gives a smooth skin. Builds the vertices
  // first when they were not built. False when there is no node.
  bool connectVerticesToSkeleton(bool nearestOnly);

  // Haptics thread, after a step: publishes the node poses (try-lock).
  void publishSkeleton();
  // Moves every bound vertex with its nodes: from the poses last published
  // (`fromPublished`, the rendering thread's case) or from the live
  // skeleton (a program without a haptics thread).
  void updateSkin(bool fromPublished);

  void render(cRenderOptions &options) override;

 private:
  struct Pose {
    cVec3 pos;
    cRot3 rot;
  };
  struct Influence {
    uint32_t node;
    double weight;
    cVec3 offset;  // in the node's frame
  };
  struct Binding {
    uint32_t mesh, vertex;
    cVec3 rest;  // in this mesh's frame
    uint8_t count = 0;
    Influence influence[4];
  };

  void resizePublished();

  cGelSkeleton m_skeleton;
  bool m_useSkeleton = true;
  bool m_showSkeleton = false;
  std::vector<Binding> m_bindings;
  bool m_bound = false;

  std::mutex m_mutex;
  std::vector<Pose> m_published;  // under m_mutex
  bool m_hasPublished = false;
  std::vector<Pose> m_drawn;      // rendering thread: the poses of the last skin update
  std::vector<cTriMesh *> m_meshCache;  // rendering thread: the meshes a skin update moves
};

class cGelWorld : public cSceneObject {
 public:
  cGelWorld() = default;

  // Adds a mesh to the world's list; the world takes it as a child (it owns
  // it). False for null or a mesh already in the list.
  bool addMesh(cGelMesh *mesh);
  size_t getNumMeshes() const { return m_meshes.size(); }
  cGelMesh *getMesh(size_t i) const { return i < m_meshes.size() ? m_meshes[i] : nullptr; }

  // Haptics thread: steps every mesh that uses its skeleton model by dt
  // seconds and publishes the node poses.
  void updateDynamics(double dt);
  // Rendering thread: moves the skins with their nodes (see
  // cGelMesh::updateSkin).
  void updateSkins(bool fromPublished);

 private:
  std::vector<cGelMesh *> m_meshes;
};

#endif
