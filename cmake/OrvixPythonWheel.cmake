# orvix_add_python_wheel(TARGET PYTHON LIBRARY SERVICE PLATFORM WHEEL_VARIABLE)
#
# Builds the orvixlib wheel for PLATFORM (manylinux2014_x86_64, win32,
# win_amd64...) with LIBRARY and SERVICE (files or generator expressions:
# the library and orvix-service for orvixlib.testing) packed inside, into package/python/ of the build, with bindings/python's
# build-wheel.sh and PYTHON's setuptools and wheel, stamped with the
# artefacts' time. TARGET builds it by default; the wheel's path goes into
# WHEEL_VARIABLE.
function(orvix_add_python_wheel target python library service platform wheel_variable)
    set(source "${PROJECT_SOURCE_DIR}/bindings/python")
    set(folder "${PROJECT_BINARY_DIR}/package/python")
    set(wheel "${folder}/orvixlib-${PROJECT_VERSION}-py3-none-${platform}.whl")
    add_custom_command(
        OUTPUT "${wheel}"
        COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${ORVIX_SOURCE_DATE_EPOCH}
                "${source}/build-wheel.sh" "${python}" "${library}" ${platform} "${folder}" "${service}"
        DEPENDS OrvixLib orvix-service "${source}/build-wheel.sh" "${source}/pyproject.toml" "${source}/README.md"
                "${source}/orvixlib/__init__.py" "${source}/orvixlib/_version.py"
                "${source}/orvixlib/testing.py" "${source}/orvixlib/pytest_plugin.py"
                "${source}/orvixlib/py.typed" "${PROJECT_SOURCE_DIR}/LICENSE"
        COMMENT "Building the ${platform} Python wheel with the library inside"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${wheel}")
    set(${wheel_variable} "${wheel}" PARENT_SCOPE)
endfunction()
