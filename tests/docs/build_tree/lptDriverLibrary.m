% lptDriverLibrary  The port driver library of the build tree, standing in
% for the installed package's (which finds its copy through pkg).
function path = lptDriverLibrary ()
  path = fullfile (getenv ("BUILD_DIR"), "driver", "libportio.so");
end
