# Adds a folder that has its own CMakeLists.txt; a folder still empty is skipped.
function(tsy_add_folder dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# tsy_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable, registered with CTest test by test.
function(tsy_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE
    TSY_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TSY_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TSY_SOURCE_DIR=${PROJECT_SOURCE_DIR};TSY_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# tsy_check_listed_folders(parent dir...)
# Stops with an error when `parent` has a sub-folder with a CMakeLists.txt
# that the list leaves out, so that a new folder is never silently unbuilt.
function(tsy_check_listed_folders parent)
  file(GLOB _present RELATIVE ${parent} ${parent}/*/CMakeLists.txt)
  foreach(file IN LISTS _present)
    get_filename_component(_dir ${file} DIRECTORY)
    if(NOT _dir IN_LIST ARGN)
      message(FATAL_ERROR "${parent}/${_dir} has a CMakeLists.txt but is not listed in ${parent}/CMakeLists.txt")
    endif()
  endforeach()
endfunction()
