# Gives a script run with -P the policies of the CMake versions that the
# project's CMakeLists.txt names, which a script has none of by itself.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt" liikuja_policies REGEX "^cmake_minimum_required\\("
     LIMIT_COUNT 1)
string(REGEX REPLACE "^cmake_minimum_required\\(VERSION ([^ )]+)\\)$" "\\1" liikuja_policies "${liikuja_policies}")
cmake_policy(VERSION ${liikuja_policies})
