# Copies a built sample pack (cmake -DSOURCE=... -DDESTINATION=... -P copy_pack.cmake); fails when
# the pack has not been built.
if(NOT EXISTS ${SOURCE}/TrFrom.bmp OR NOT EXISTS ${SOURCE}/AlphaTransConfig.xml)
  message(FATAL_ERROR "No sample pack at ${SOURCE}: build the Linux build first (make build)")
endif()
file(REMOVE_RECURSE ${DESTINATION})
file(COPY ${SOURCE}/ DESTINATION ${DESTINATION})
