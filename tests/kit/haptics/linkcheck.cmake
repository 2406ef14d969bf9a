# Fails when the kit's haptics archive calls any function of the SDK
# beyond the 30 exported functions its device class may use.
set(allowed
  tklGetDeviceCount tklOpenID tklClose tklReset tklGetSystemType tklIsLeftHanded
  tklEnableExpertMode tklDisableExpertMode tklEnableSimulator tklEnableForce tklSetWatchdog
  tklSetVelocityThreshold tklSetDeviceAngleDeg tklGetPosition tklGetLinearVelocity
  tklGetOrientationRad tklGetOrientationFrame tklGetJointAngles tklGetGripperAngleRad
  tklGetButton tklGetButtonMask tklSetForce tklSetForceAndGripperForce
  tklSetForceAndTorqueAndGripperForce tklSetVibration tkrOpenID tkrIsInitialized tkrCalvex
  tkrStop tkrClose)
execute_process(COMMAND nm -u --no-demangle ${ARCHIVE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL "[^ \n]+" symbols "${out}")
set(used "")
set(bad "")
foreach(s ${symbols})
  # C functions of the two layers, their classes and the foundation.
  if(s MATCHES "^(tkl|tkr|qxo|qxn)" OR s MATCHES "TKL|TKR|tkl[A-Z]|quorvex")
    list(FIND allowed ${s} i)
    if(i EQUAL -1)
      list(APPEND bad ${s})
    else()
      list(APPEND used ${s})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES used)
if(bad)
  list(REMOVE_DUPLICATES bad)
  message(FATAL_ERROR "the haptics archive calls SDK functions outside the allowed 30: ${bad}")
endif()
list(LENGTH used n)
if(n EQUAL 0)
  message(FATAL_ERROR "no SDK function found in ${ARCHIVE}: the check sees nothing")
endif()
message(STATUS "SDK functions used: ${used}")
