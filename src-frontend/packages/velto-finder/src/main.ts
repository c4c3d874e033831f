import 'floating-vue/dist/style.css'
import './style.css'
import './kit/styles/kit.css'
import { startPage } from './shell/startup'

void startPage()

export * from './shell'
