import { createRouter, createWebHashHistory, type Router, type RouteRecordRaw } from 'vue-router'

export type RouteName = 'finder' | 'about' | 'scan' | 'update'

const routes: RouteRecordRaw[] = [
  { name: 'finder', path: '/', component: () => import('./views/finder/index.vue') },
  { name: 'about', path: '/about', component: () => import('./views/about/index.vue') },
  { name: 'scan', path: '/scan', component: () => import('./views/scan/index.vue') },
  { name: 'update', path: '/update', component: () => import('./views/update/index.vue') },
  { path: '/:pathMatch(.*)*', redirect: '/' },
]

export function createAppRouter(): Router {
  return createRouter({ history: createWebHashHistory(), routes })
}

// The page's one router; it navigates only once the application installs it.
export const router = createAppRouter()
