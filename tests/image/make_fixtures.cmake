# cmake -DPROGRAM=<Linux test_image> -DFOLDER=<folder> -DCONVERT=<convert> -DFFMPEG=<ffmpeg>
#       -P make_fixtures.cmake
#
# Runs the Linux build's test_image with KIV_IMAGE_FIXTURES_OUT so that the encoders' inputs and
# outputs stay in FOLDER, one subfolder a test, for the Windows build's test_image to read. The
# files are made again when the program or the encoders change; an empty CONVERT or FFMPEG means
# that encoder is missing (the tests needing it make nothing). Without the program, FOLDER holds
# only not-made.txt, which the Windows tests give as their reason to skip.
set(stamp ${FOLDER}/made-by.txt)
set(made_by "program=${PROGRAM}\nconvert=${CONVERT}\nffmpeg=${FFMPEG}\n")

if(NOT EXISTS ${PROGRAM})
  file(REMOVE_RECURSE ${FOLDER})
  file(MAKE_DIRECTORY ${FOLDER})
  file(WRITE ${FOLDER}/not-made.txt
       "the Linux build's test_image (${PROGRAM}) was not found; build the Linux build first")
  message(WARNING "${PROGRAM} not found: the image tests that read encoder files will skip")
  return()
endif()

if(EXISTS ${stamp} AND NOT ${PROGRAM} IS_NEWER_THAN ${stamp})
  file(READ ${stamp} last)
  if(last STREQUAL made_by)
    return()
  endif()
endif()

# Made beside the folder and moved in when complete, so that an interrupted run leaves no half set.
set(work ${FOLDER}.new)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
get_filename_component(program_dir ${PROGRAM} DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env KIV_IMAGE_FIXTURES_OUT=${work} KIV_IMAGE_CONVERT=${CONVERT} KIV_IMAGE_FFMPEG=${FFMPEG}
          ${PROGRAM}
  WORKING_DIRECTORY ${program_dir}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE log
  ERROR_VARIABLE log
  TIMEOUT 600)
file(WRITE ${work}/log.txt "${log}")
if(NOT result STREQUAL "0")
  # The files of the tests that got that far are kept; the Windows tests missing one skip.
  message(WARNING "${PROGRAM} ended with ${result} while making the encoder files; see ${FOLDER}/log.txt")
endif()
file(WRITE ${work}/made-by.txt "${made_by}")
file(REMOVE_RECURSE ${FOLDER})
file(RENAME ${work} ${FOLDER})
