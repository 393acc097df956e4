// One group of the text-fit tests (text-fit-cases.mjs), run as a CTest entry of its own.
import {noThumbnailsNote, noticeScreens} from './text-fit-cases.mjs';

noticeScreens('pt');
noThumbnailsNote('pt');
