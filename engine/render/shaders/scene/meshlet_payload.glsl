// What a task-shader group hands its mesh groups: one task and its sway slot per launched group.
struct MeshletPayload {
  uint tasks[32];
  uint sway[32];
};
taskPayloadSharedEXT MeshletPayload payload;
