# The source commit shown in the version line: `git rev-parse HEAD` at configure and build time,
# or 40 zeros outside a git checkout. Written to <build>/generated/qelvok_source_commit.hpp.
set(QELVOK_COMMIT_HEADER "${PROJECT_BINARY_DIR}/generated/qelvok_source_commit.hpp")
add_custom_target(qelvok_source_commit_gen
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${QELVOK_COMMIT_HEADER}
          -P ${PROJECT_SOURCE_DIR}/cmake/WriteSourceCommit.cmake
  BYPRODUCTS ${QELVOK_COMMIT_HEADER}
  COMMENT "Recording the source commit")
add_library(qelvok_source_commit INTERFACE)
target_include_directories(qelvok_source_commit INTERFACE "${PROJECT_BINARY_DIR}/generated")
add_dependencies(qelvok_source_commit qelvok_source_commit_gen)
