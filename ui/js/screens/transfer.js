// The pieces that the device flow and the external drive flow share on their way from a file
// list to the files on the computer: the standard navigation buttons and the close-or-quit
// choice, the destination bar under the list, the screen of files the destination cannot hold,
// the duplicate-names screen, the progress screen of the transfer job and the arrival screen
// that hands the batch to the folder rename flow.

export {navButtons, closeLabel, closeOrQuit} from './flow-nav.js';
export {DestinationBar} from './destination-bar.js';
export {duplicatesScreen} from './duplicates.js';
export {progressScreen} from './progress.js';
export {arrivalScreen} from './arrival.js';
export {limitWarningsScreen} from './limit-warnings.js';
