// The eSIM test profile the page tests build the pages with (run-tests.mjs),
// so the browser scenarios see the section as a build with a profile shows it.
export const esimTestProfile = {
  VADE_ESIM_SMDP_ADDRESS: 'smdp.vade.test',
  VADE_ESIM_ACTIVATION_CODE: 'TEST1-VADE2-E2E345',
}
