# The fuzz targets and how they are built: with libFuzzer (fuzz/, clang) or as plain programs that
# run the corpus once (tests/fuzz_corpus/, any compiler).
set(KIV_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set(KIV_FUZZ_TARGETS catalogue layer_file image_file image_header plugin_records media_file)

# The test plug-in of the record target, bin/fuzz/fuzz_records.so (defined once per build).
if(NOT TARGET kiv_fuzz_records_plugin)
  add_library(kiv_fuzz_records_plugin MODULE ${KIV_FUZZ_DIR}/fuzz_records_plugin.cpp)
  target_include_directories(kiv_fuzz_records_plugin PRIVATE ${KIV_INCLUDE_DIR})
  target_link_libraries(kiv_fuzz_records_plugin PRIVATE KIVImageProc)
  set_target_properties(kiv_fuzz_records_plugin PROPERTIES PREFIX "" OUTPUT_NAME fuzz_records
    LIBRARY_OUTPUT_DIRECTORY ${KIV_BIN_DIR}/fuzz)
endif()

# kiv_fuzz_harness(<target> <executable> [REPLAY]): the harness of one target, linked with
# libFuzzer or, with REPLAY, with the corpus runner.
function(kiv_fuzz_harness target exe)
  cmake_parse_arguments(H "REPLAY" "" "" ${ARGN})
  set(sources ${KIV_FUZZ_DIR}/fuzz_${target}.cpp ${KIV_FUZZ_DIR}/FuzzSupport.cpp)
  if(H_REPLAY)
    list(APPEND sources ${KIV_FUZZ_DIR}/ReplayMain.cpp)
  endif()
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE ${KIV_FUZZ_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE kivtrans_core kiv_effect KIVMedia KIVImageProc KIVXml)
  if(NOT H_REPLAY)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  endif()
  if(target STREQUAL "plugin_records")
    add_dependencies(${exe} kiv_fuzz_records_plugin)
  endif()
  # The sample resource pack the harnesses read (catalogue media, clips, default pictures).
  foreach(pack kiv_resources kiv_pictures kiv_mattes kiv_merge kiv_shader_thumbs)
    if(TARGET ${pack})
      add_dependencies(${exe} ${pack})
    endif()
  endforeach()
endfunction()
