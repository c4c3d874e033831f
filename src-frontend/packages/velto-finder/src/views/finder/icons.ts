// Icons of the device list that the kit does not have, drawn from the remixicon package.
import bugLine from 'remixicon/icons/Development/bug-line.svg?raw'
import questionLine from 'remixicon/icons/System/question-line.svg?raw'
import rssLine from 'remixicon/icons/Device/rss-line.svg?raw'
import uploadCloud2Line from 'remixicon/icons/System/upload-cloud-2-line.svg?raw'
import { icons, remixIcon } from '../../kit'

export const BugLineIcon = remixIcon('BugLineIcon', bugLine)
export const QuestionLineIcon = remixIcon('QuestionLineIcon', questionLine)
// Two radio arcs: the address range that the list covers.
export const RssLineIcon = remixIcon('RssLineIcon', rssLine)
export const UploadCloud2LineIcon = remixIcon('UploadCloud2LineIcon', uploadCloud2Line)
export const ShieldLineIcon = icons.ShieldLineIcon
export const FlaskLineIcon = icons.FlaskLineIcon
