# The generated model files pass the Khronos glTF validator (npm package
# gltf-validator, installed by scripts/install-deps.sh into tools/assets).
find_program(ORV_NODE NAMES node nodejs)
if(ORV_NODE)
  add_test(NAME view_assets_validate
    COMMAND ${ORV_NODE} ${CMAKE_SOURCE_DIR}/tools/assets/validate.mjs ${ORV_BIN_DIR}/web)
  set_tests_properties(view_assets_validate PROPERTIES LABELS unit RESOURCE_LOCK orv_bin_web
    ENVIRONMENT "ORV_GLTF_VALIDATOR=${CMAKE_SOURCE_DIR}/tools/assets/node_modules/gltf-validator")
endif()
